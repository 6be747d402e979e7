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
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "cli/cli_text.h"
#include "platform/process_secrets.h"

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

// The terminal as it was before echo went off, for a handler that must put it back at once.
int g_ttyFd = -1;
struct termios g_savedTerminal {};
volatile sig_atomic_t g_echoIsOff = 0;

void RecordSignal(int signal) { g_caughtSignal = signal; }

// A fault (or abort) cannot wait for the read to return: the terminal is put back here, and the
// signal raised again under its default action (SA_RESETHAND).
void RestoreAndRaise(int signal) {
  if (g_echoIsOff != 0) tcsetattr(g_ttyFd, TCSANOW, &g_savedTerminal);
  raise(signal);
}

// Signals that end or stop the process while echo is off, and that arrive from outside. Each is
// caught for the length of the prompt (unless the process ignores it or handles it itself), so
// that the terminal can be put back before the signal takes its course.
constexpr int kPromptSignals[] = {SIGINT,  SIGHUP,    SIGQUIT, SIGTERM, SIGALRM, SIGPIPE,
                                  SIGTSTP, SIGTTIN,   SIGTTOU, SIGUSR1, SIGUSR2, SIGPROF,
                                  SIGVTALRM, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};
// Signals of a fault in the process itself.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// The prompt signals and the real-time ones, whose default action also ends the process.
std::vector<int> CaughtSignals() {
  std::vector<int> signals(std::begin(kPromptSignals), std::end(kPromptSignals));
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}

class SignalCatcher {
 public:
  SignalCatcher() {
    struct sigaction record {};
    record.sa_handler = RecordSignal;
    sigemptyset(&record.sa_mask);
    record.sa_flags = 0;  // no SA_RESTART: the read must return on a signal
    for (int signal : CaughtSignals()) Install(signal, record);
    struct sigaction fault {};
    fault.sa_handler = RestoreAndRaise;
    sigemptyset(&fault.sa_mask);
    fault.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int signal : kFaultSignals) Install(signal, fault);
  }
  ~SignalCatcher() {
    for (const auto& [signal, saved] : m_saved) sigaction(signal, &saved, nullptr);
  }
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

 private:
  // Only a signal left to its default action is taken over.
  void Install(int signal, const struct sigaction& action) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    if (sigaction(signal, &action, nullptr) == 0) m_saved.emplace_back(signal, current);
  }

  std::vector<std::pair<int, struct sigaction>> m_saved;
};

class EchoOff {
 public:
  explicit EchoOff(int fd) : m_fd(fd) {
    if (tcgetattr(fd, &m_saved) != 0) return;
    struct termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    g_ttyFd = fd;
    g_savedTerminal = m_saved;
    m_changed = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    g_echoIsOff = m_changed ? 1 : 0;
  }
  ~EchoOff() {
    if (!m_changed) return;
    while (tcsetattr(m_fd, TCSAFLUSH, &m_saved) != 0 && errno == EINTR) {
    }
    g_echoIsOff = 0;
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
  for (int signal : CaughtSignals()) sigaddset(&blocked, signal);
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
  platform::WipeBytes(secret.data(), secret.size());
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
  // Taken out of the environment once read, so that it is no longer in /proc/PID/environ for
  // the length of the run, nor handed to anything the process starts.
  if (platform::TakeEnvironmentVariable(kPasswordVariable, password) && !password->empty()) {
    return true;
  }
  // Without a terminal to ask on, the message says where a password can come from instead.
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    *error = AnsiFromUtf8(
        "没有终端可以询问密码：请用 --password-file FILE 或环境变量 VANTORIX_PASSWORD 给出备份密码。");
    return false;
  }
  close(tty);
  *password = PromptOnTerminal(AnsiFromUtf8("备份密码："));
  return true;
}

}  // namespace cli
