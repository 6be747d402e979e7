// Runs a command and reports the CPU time each of its threads took, for bench/run's split of a
// run into decryption, reading the archive and writing (the tool names its threads):
//
//   thread_cpu REPORT COMMAND [ARGS...]
//
// While the command runs, /proc/PID/task/*/{comm,stat,schedstat} are read every millisecond and
// the last values of each thread kept; a thread's CPU time after its last sample (at most about a
// millisecond) is not seen, and the report says how much of the process's total (from wait4)
// the threads' sums leave unexplained. REPORT receives
//
//   thread TID NAME MAIN USER_S SYSTEM_S CPU_S     one per thread; MAIN is 1 for the first thread
//   process USER_S SYSTEM_S WALL_S STATUS
//
// CPU_S is the time on a CPU (schedstat, nanoseconds); USER_S and SYSTEM_S come from stat in
// clock ticks. The command's own output goes where thread_cpu's goes; the exit status is the
// command's.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

struct Sample {
  std::string name;
  double user = 0, system = 0, cpu = 0;
};

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// One thread's figures; false once the thread is gone.
bool ReadThread(const std::string& dir, double tick, Sample& s) {
  const std::string stat = FirstLine(dir + "/stat");
  // The name in the stat line is in parentheses and may hold anything: fields follow the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) {
      stime = std::strtoull(field.c_str(), nullptr, 10);
      break;
    }
  }
  std::string name = FirstLine(dir + "/comm");
  for (char& c : name)
    if (c == ' ' || c == '\t') c = '_';
  if (name.empty()) return false;
  s.name = name;
  s.user = static_cast<double>(utime) * tick;
  s.system = static_cast<double>(stime) * tick;
  const std::string sched = FirstLine(dir + "/schedstat");
  s.cpu = sched.empty() ? s.user + s.system : std::strtod(sched.c_str(), nullptr) / 1e9;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REPORT COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("thread_cpu: fork");
    return 1;
  }
  if (pid == 0) {
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "thread_cpu: cannot run %s: %s\n", argv[2], std::strerror(errno));
    ::_exit(127);
  }

  const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  std::map<long, Sample> threads;
  int status = 0;
  struct rusage usage {};
  for (;;) {
    if (DIR* d = ::opendir(taskDir.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        Sample s;
        if (ReadThread(taskDir + "/" + e->d_name, tick, s)) threads[std::atol(e->d_name)] = s;
      }
      ::closedir(d);
    }
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0) {
      std::perror("thread_cpu: wait4");
      return 1;
    }
    const struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::fprintf(stderr, "thread_cpu: cannot write %s\n", argv[1]);
    return 1;
  }
  for (const auto& [tid, s] : threads)
    std::fprintf(report, "thread %ld %s %d %.4f %.4f %.4f\n", tid, s.name.c_str(), tid == pid ? 1 : 0,
                 s.user, s.system, s.cpu);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(report, "process %.4f %.4f %.4f %d\n", seconds(usage.ru_utime), seconds(usage.ru_stime),
               wall, code);
  std::fclose(report);
  return code;
}
