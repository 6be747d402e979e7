// Runs the real vantorix-cli binary for the command-line tests: with its output captured and no
// controlling terminal (a session of its own), or on a pseudo-terminal that a test types into.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "forge/temp_dir.h"

extern char** environ;

namespace clitest {

struct CliResult {
  int exitCode = -1;  // -1 when the process did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// Variables the tests control themselves are taken out of the inherited environment. The locale
// is C.UTF-8, so every text is UTF-8 on both sides.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "VANTORIX_PASSWORD" || name == "VANTORIX_DEFAULT_DECRYPT_KEY" || name == "LANG" ||
        name == "LANGUAGE" || name.rfind("LC_", 0) == 0 || name == "XDG_CONFIG_HOME") {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("LC_ALL=C.UTF-8");
  env.push_back("XDG_CONFIG_HOME=/nonexistent-vantorix-config");
  for (const std::string& e : extra) env.push_back(e);
  return env;
}

inline std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The child's side of a fork: a session of its own in `cwd`, standard input from /dev/null, the
// outputs into the two files, then the program. Only async-signal-safe calls.
[[noreturn]] inline void ExecDetached(const char* cwd, const char* outPath, const char* errPath,
                                      std::vector<char*>& argv, std::vector<char*>& envp) {
  if (chdir(cwd) != 0) _exit(126);
  setsid();
  const int in = open("/dev/null", O_RDONLY);
  const int o = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int e = open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(in, 0);
  dup2(o, 1);
  dup2(e, 2);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for the child; kills it when it runs longer than the limit (a test must not hang).
inline void WaitForChild(pid_t pid, CliResult* result, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) result->exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result->signal = WTERMSIG(status);
}

// Sends `signal` to a child held still by SIGSTOP, then lets it go on: the signal lands where the
// test last saw the child, however long the test took to look on a busy machine. False when the
// child had ended before it could be held.
inline bool SignalWhileHeld(pid_t pid, int signal) {
  if (kill(pid, SIGSTOP) != 0) return false;
  siginfo_t info{};
  // Waits until it has stopped (or ended), leaving its state to be collected later.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
    return false;
  }
  const bool held = info.si_code == CLD_STOPPED;
  const bool sent = held && kill(pid, signal) == 0;
  kill(pid, SIGCONT);
  return sent;
}

// vantorix-cli started with standard input from /dev/null, no controlling terminal (a session of
// its own) and its output captured, in `workDir` when one is given; the test may signal it while
// it runs.
class CliChild {
 public:
  CliChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
           const std::string& workDir = "") {
    m_outPath = (m_io / "stdout").string();
    m_errPath = (m_io / "stderr").string();
    std::vector<std::string> argvText{VANTORIX_CLI_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<std::string> envText = ChildEnvironment(extraEnv);
    std::vector<char*> argv = Pointers(argvText);
    std::vector<char*> envp = Pointers(envText);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      m_pid = -1;
      m_spawnError = std::string("posix_spawn: ") + std::strerror(rc);
    }
  }
  ~CliChild() {
    if (m_pid > 0 && !m_ended) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  CliChild(const CliChild&) = delete;
  CliChild& operator=(const CliChild&) = delete;

  pid_t pid() const { return m_pid; }
  // True while the process has not ended (it is not reaped here).
  bool Running() const {
    siginfo_t info{};
    return m_pid > 0 && waitid(P_PID, static_cast<id_t>(m_pid), &info,
                               WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

  // Waits for the end (killing it after the limit) and collects its output.
  CliResult Finish(std::chrono::seconds limit = std::chrono::seconds(120)) {
    CliResult result;
    if (m_pid <= 0) {
      result.err = m_spawnError;
      return result;
    }
    WaitForChild(m_pid, &result, limit);
    m_ended = true;
    result.out = ReadWholeFile(m_outPath);
    result.err = ReadWholeFile(m_errPath);
    return result;
  }

 private:
  forge::TempDir m_io;
  std::string m_outPath, m_errPath, m_spawnError;
  pid_t m_pid = -1;
  bool m_ended = false;
};

// Standard input from /dev/null, no controlling terminal, output captured; run in `workDir`
// when one is given.
inline CliResult RunCli(const std::vector<std::string>& args,
                        const std::vector<std::string>& extraEnv = {},
                        const std::string& workDir = "") {
  return CliChild(args, extraEnv, workDir).Finish();
}

// The last line of a text, without its line break.
inline std::string LastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t cut = t.rfind('\n');
  return cut == std::string::npos ? t : t.substr(cut + 1);
}

// vantorix-cli with a pseudo-terminal as its controlling terminal, standard input and standard
// error; standard output goes to a file. The test keeps the terminal's other side open, so it can
// read the terminal's settings even after the program has ended.
class PtySession {
 public:
  PtySession(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    m_outPath = (m_io / "stdout").string();
    std::vector<std::string> argvText{VANTORIX_CLI_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<std::string> envText = ChildEnvironment(extraEnv);
    envText.push_back("TERM=xterm");
    std::vector<char*> argv = Pointers(argvText);
    std::vector<char*> envp = Pointers(envText);

    if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      setsid();
      ioctl(m_slave, TIOCSCTTY, 0);
      dup2(m_slave, 0);
      dup2(m_slave, 2);
      const int out = open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      close(out);
      close(m_master);
      close(m_slave);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~PtySession() {
    if (m_pid > 0 && !m_ended) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0) close(m_master);
    if (m_slave >= 0) close(m_slave);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool started() const { return m_pid > 0; }

  // Reads what the program writes to the terminal until `needle` has appeared (after what was
  // already seen) or the time is up.
  bool WaitFor(const std::string& needle,
               std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const size_t at = m_transcript.find(needle, m_seen);
      if (at != std::string::npos) {
        m_seen = at + needle.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      ReadSome(static_cast<int>(left.count()));
    }
  }

  void Type(const std::string& text) {
    ssize_t n = write(m_master, text.data(), text.size());
    (void)n;
  }

  // Whether the terminal echoes what is typed, now.
  bool EchoOn() const {
    struct termios t {};
    tcgetattr(m_slave, &t);
    return (t.c_lflag & ECHO) != 0;
  }

  pid_t pid() const { return m_pid; }

  // Waits for the program to end, reading the terminal meanwhile.
  CliResult Finish() {
    CliResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    for (;;) {
      ReadSome(10);
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        break;
      }
    }
    m_ended = true;
    ReadSome(0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = ReadWholeFile(m_outPath);
    result.err = m_transcript;
    return result;
  }

  const std::string& transcript() const { return m_transcript; }

 private:
  void ReadSome(int timeoutMs) {
    struct pollfd p = {m_master, POLLIN, 0};
    while (poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0) {
      char buf[4096];
      const ssize_t n = read(m_master, buf, sizeof(buf));
      if (n <= 0) return;
      m_transcript.append(buf, static_cast<size_t>(n));
      timeoutMs = 0;
    }
  }

  forge::TempDir m_io;
  std::string m_outPath;
  int m_master = -1;
  int m_slave = -1;
  pid_t m_pid = -1;
  bool m_ended = false;
  std::string m_transcript;
  size_t m_seen = 0;
};

}  // namespace clitest
