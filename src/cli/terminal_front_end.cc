#include "cli/terminal_front_end.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "base/codepage.h"
#include "cli/cli_text.h"

namespace cli {
namespace {

std::string WithoutLineBreak(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void WriteToStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Back to the start of the line, and everything after the cursor erased.
constexpr char kClearLine[] = "\r\033[K";

bool IsYes(std::string answer) {
  answer = WithoutLineBreak(std::move(answer));
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes" ||
         answer == AnsiFromUtf8("是");
}

}  // namespace

TerminalFrontEnd::TerminalFrontEnd(std::shared_ptr<HuaweiBackupHandler> handler, bool otgBackup,
                                   std::optional<bool> twinsAnswer)
    : m_handler(std::move(handler)),
      m_otgBackup(otgBackup),
      m_twinsAnswer(twinsAnswer),
      m_statusOnTerminal(isatty(STDERR_FILENO) == 1) {}

ExtractionFrontEnd TerminalFrontEnd::Operations() {
  ExtractionFrontEnd ops;
  ops.currentHandler = [this] { return m_handler; };
  ops.otgBackup = [this] { return m_otgBackup; };
  ops.setStatusText = [this](const std::string& text) { SetStatusText(text); };
  ops.enableStart = [](bool) {};  // a terminal has no start control to give back
  ops.askYesNo = [this](const std::string& question) { return AskYesNo(question); };
  return ops;
}

void TerminalFrontEnd::SetStatusText(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lastText = text;
  // The meter's speed lines carry no line break; the messages of the run do, and its final one
  // goes to standard output instead.
  const bool speedLine = text.empty() || text.back() != '\n';
  if (speedLine && !m_asking) DrawLocked(text);
}

void TerminalFrontEnd::ShowStart(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lastText = text;
  DrawLocked(text);
}

void TerminalFrontEnd::DrawLocked(const std::string& text) {
  if (!m_statusOnTerminal) return;
  WriteToStderr("\r" + WithoutLineBreak(text) + "\033[K");
  m_lineDrawn = true;
}

bool TerminalFrontEnd::AskYesNo(const std::string& question) {
  if (m_twinsAnswer) return *m_twinsAnswer;
  if (isatty(STDIN_FILENO) != 1) return false;
  {
    // The meter keeps running; it must not draw over the question.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asking = true;
    if (m_lineDrawn) WriteToStderr(kClearLine);
    m_lineDrawn = false;
  }
  WriteToStderr(question + " [y/N] ");
  std::string answer;
  // A stop request (Ctrl-C at the question) answers for the user.
  while (m_control != nullptr && !m_control->StopRequested()) {
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 100) > 0) break;
  }
  const bool stopped = m_control != nullptr && m_control->StopRequested();
  for (int c; !stopped && (c = std::getchar()) != EOF && c != '\n';) {
    if (answer.size() < 64) answer.push_back(static_cast<char>(c));
  }
  if (stopped) WriteToStderr("\n");
  std::lock_guard<std::mutex> lock(m_mutex);
  m_asking = false;
  return !stopped && IsYes(answer);
}

std::string TerminalFrontEnd::FinishStatus() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_lineDrawn) WriteToStderr(kClearLine);
  m_lineDrawn = false;
  return WithoutLineBreak(m_lastText);
}

}  // namespace cli
