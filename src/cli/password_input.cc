#include "cli/password_input.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "base/codepage.h"
#include "cli/cli_text.h"

namespace cli {
namespace {

// Longer input is cut: no passphrase is that long, and the buffer must not grow without end.
constexpr size_t kMaxPasswordBytes = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class FdCloser {
 public:
  explicit FdCloser(int fd) : m_fd(fd) {}
  ~FdCloser() {
    if (m_fd >= 0) close(m_fd);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

volatile sig_atomic_t g_caughtSignal = 0;

void RecordSignal(int signal) { g_caughtSignal = signal; }

// Signals that end or stop the process while echo is off. Each is caught for the length of the
// prompt, so that the terminal can be put back before the signal takes its course.
constexpr int kPromptSignals[] = {SIGINT,  SIGHUP,  SIGQUIT, SIGTERM, SIGALRM,
                                  SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};

class SignalCatcher {
 public:
  SignalCatcher() {
    struct sigaction action {};
    action.sa_handler = RecordSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the read must return on a signal
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) {
      sigaction(kPromptSignals[i], &action, &m_saved[i]);
    }
  }
  ~SignalCatcher() {
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) {
      sigaction(kPromptSignals[i], &m_saved[i], nullptr);
    }
  }
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

 private:
  struct sigaction m_saved[std::size(kPromptSignals)];
};

class EchoOff {
 public:
  explicit EchoOff(int fd) : m_fd(fd) {
    if (tcgetattr(fd, &m_saved) != 0) return;
    struct termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    m_changed = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (!m_changed) return;
    while (tcsetattr(m_fd, TCSAFLUSH, &m_saved) != 0 && errno == EINTR) {
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int m_fd;
  struct termios m_saved {};
  bool m_changed = false;
};

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads up to the line break. Stops early, answering false, when a caught signal interrupts it.
// The prompt's signals stay blocked except inside ppoll, which unblocks them atomically, so a
// signal that lands just before a wait still ends it instead of leaving the read blocked.
bool ReadTerminalLine(int fd, std::string* line) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int signal : kPromptSignals) sigaddset(&blocked, signal);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  bool complete = true;
  for (;;) {
    if (g_caughtSignal != 0) {
      complete = false;
      break;
    }
    struct pollfd ready {};
    ready.fd = fd;
    ready.events = POLLIN;
    if (ppoll(&ready, 1, nullptr, &previous) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    if (line->size() < kMaxPasswordBytes) line->push_back(c);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!complete) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace

void WipeSecret(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

bool ReadFirstLine(const std::string& path, std::string* line) {
  line->clear();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  bool sawBreak = false;
  int c;
  while ((c = std::getc(file.get())) != EOF) {
    if (c == '\n') {
      sawBreak = true;
      break;
    }
    if (line->size() < kMaxPasswordBytes) line->push_back(static_cast<char>(c));
  }
  if (std::ferror(file.get())) {
    WipeSecret(*line);
    return false;
  }
  if (sawBreak && !line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

std::string PromptOnTerminal(const std::string& ansiPrompt) {
  for (;;) {
    FdCloser tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0) return {};
    g_caughtSignal = 0;
    std::string line;
    {
      SignalCatcher catcher;
      EchoOff echoOff(tty.get());
      WriteAll(STDERR_FILENO, ansiPrompt);
      ReadTerminalLine(tty.get(), &line);
      // The line break typed was not echoed.
      WriteAll(STDERR_FILENO, "\n");
    }
    const int signal = g_caughtSignal;
    if (signal == 0) return line;
    WipeSecret(line);
    // The terminal and the handlers are back as they were: let the signal do what it does.
    raise(signal);
    if (signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU) continue;  // resumed
    return {};
  }
}

bool ObtainPassword(const std::optional<std::string>& passwordFile, std::string* password,
                    std::string* error) {
  password->clear();
  if (passwordFile) {
    if (ReadFirstLine(*passwordFile, password)) return true;
    *error = AnsiFromUtf8("无法读取密码文件：") + *passwordFile;
    return false;
  }
  const char* fromEnvironment = std::getenv(kPasswordVariable);
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
    password->assign(fromEnvironment);
    return true;
  }
  *password = PromptOnTerminal(AnsiFromUtf8("备份密码："));
  return true;
}

}  // namespace cli
