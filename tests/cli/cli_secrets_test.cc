// vantorix-cli and the password outside its own memory: the terminal put back whatever signal
// ends the prompt, the password gone from /proc/PID/environ once read and never in a core dump;
// and one run at a time into an output folder. Real processes throughout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "forge/classic_backup.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"
#include "platform/folder_lock.h"

namespace {

namespace fs = std::filesystem;
using forge::TarEntry;

// Distinctive enough that finding these bytes in an environment or a core file means the password
// itself is there.
constexpr char kPassword[] = "c0re-dump-s3cret";

fs::path WriteBackup(const forge::TempDir& dir) {
  forge::ClassicBackup backup;
  backup.keys.password = kPassword;
  backup.keys.keyCase = forge::ClassicKeyCase::B;
  backup.keys.passwordIterations = 10000;
  forge::ClassicFile file;
  file.payload = forge::ClassicPayload::Tar({TarEntry::File("files/a.txt", "A")});
  backup.modules.push_back({"com.example.app", forge::ClassicLayout::Tar, {file}});
  forge::WriteClassicBackup(dir / "backup", backup);
  return dir / "backup";
}

// The CLI started in `cwd`, with core dumps allowed by its limits, output into files.
struct Child {
  // Above zero only while there is a child still to be reaped; Wait sets it back to -1 so that the
  // destructor cannot signal a process that has since been given the same number.
  pid_t pid = -1;
  fs::path out, err;

  Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
        const fs::path& cwd, const fs::path& io, const std::string& program = VANTORIX_CLI_PATH) {
    out = io / "stdout";
    err = io / "stderr";
    // All strings and pointer arrays are built before the fork, since the child may make only
    // async-signal-safe calls until execve. The pointers refer into argvText and envText, which
    // therefore must not change after this.
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<std::string> envText = clitest::ChildEnvironment(extraEnv);
    std::vector<char*> argv = clitest::Pointers(argvText);
    std::vector<char*> envp = clitest::Pointers(envText);
    pid = fork();
    if (pid == 0) {
      // Set in the child, so the test process keeps its own limit, and kept across execve. With a
      // core limit of 0 no core would appear in any case, and its absence would show nothing.
      const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_CORE, &unlimited);
      clitest::ExecDetached(cwd.c_str(), out.c_str(), err.c_str(), argv, envp);
    }
  }
  // To be called once. The files are read after the process has ended, so the output is complete;
  // a child killed at the 60 second limit shows up as signal SIGKILL.
  clitest::CliResult Wait() {
    clitest::CliResult r;
    clitest::WaitForChild(pid, &r, std::chrono::seconds(60));
    r.out = clitest::ReadWholeFile(out);
    r.err = clitest::ReadWholeFile(err);
    pid = -1;
    return r;
  }
  // Reached with a live child when a failed ASSERT leaves the test early.
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Polls the file while the child is still writing it; a file that does not exist yet reads as
// empty and is simply tried again.
bool WaitForText(const fs::path& file, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (clitest::ReadWholeFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool FolderHolds(const fs::path& folder, const std::string& needle) {
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file() && clitest::ReadWholeFile(e.path()).find(needle) != std::string::npos)
      return true;
  }
  return false;
}

TEST(CliSecrets, EverySignalAtThePromptGivesTheTerminalBack) {
  forge::TempDir dir;
  const fs::path backup = WriteBackup(dir);
  // The default action of each of these is to end the process without a core dump.
  for (int signal : {SIGUSR1, SIGUSR2, SIGPROF, SIGTERM, SIGHUP, SIGVTALRM, SIGRTMIN + 2}) {
    SCOPED_TRACE(strsignal(signal));
    clitest::PtySession session(
        {"extract", backup.string(), "com.example.app", (dir / "out").string()});
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.WaitFor("备份密码：")) << session.transcript();
    // Looked at as soon as the prompt is seen, so echo has to be off before the prompt is printed.
    EXPECT_FALSE(session.EchoOn());
    // No line end is typed, so the prompt is still unanswered when the signal arrives.
    session.Type("half");
    kill(session.pid(), signal);
    const clitest::CliResult r = session.Finish();
    // The process has to die of the signal itself: a program that caught it and then exited would
    // leave signal at 0.
    EXPECT_EQ(r.signal, signal) << r.err;
    // Still readable after the program's end because the session keeps its own descriptor of the
    // terminal open.
    EXPECT_TRUE(session.EchoOn());
  }
}

TEST(CliSecrets, ThePasswordLeavesTheEnvironmentAndNeverReachesACoreDump) {
  forge::TempDir dir;
  const fs::path backup = WriteBackup(dir);
  fs::create_directories(dir / "cwd");
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "io");

  // Does this machine write core files where a process runs? A dumpable process, ended by
  // SIGQUIT under the same limits, tells.
  fs::create_directories(dir / "probe");
  {
    Child probe({"30"}, {}, dir / "probe", dir / "io", "/bin/sleep");
    // Gives the child time to change into the probe folder and start sleep; a signal before that
    // could leave the core elsewhere.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(probe.pid, SIGQUIT);
    EXPECT_EQ(probe.Wait().signal, SIGQUIT);
  }
  // A relative core_pattern puts the core into the process's working folder. Where it names a pipe
  // or another folder, the probe folder stays empty.
  const bool coresWritten = !fs::is_empty(dir / "probe");

  // The test holds the output folder, so the run waits there with its password read.
  platform::FolderLock held;
  ASSERT_EQ(held.Acquire(dir / "out", false), platform::FolderLock::Result::kLocked);
  Child run({"extract", backup.string(), "com.example.app", (dir / "out").string()},
            {std::string("VANTORIX_PASSWORD=") + kPassword}, dir / "cwd", dir / "io");
  // The message marks a fixed point: the run is now blocked on the folder and stays there while
  // its environment is examined.
  ASSERT_TRUE(WaitForText(run.err, "另一次解压正在使用该导出目录，等待其结束..."))
      << clitest::ReadWholeFile(run.err);
  // The kernel serves this file from the memory that held the environment at program start.
  // Removing the variable with unsetenv would not change it; the bytes themselves have to be
  // overwritten.
  const std::string environ =
      clitest::ReadWholeFile("/proc/" + std::to_string(run.pid) + "/environ");
  EXPECT_NE(environ.find("LC_ALL=C.UTF-8"), std::string::npos);  // the environment was read
  EXPECT_EQ(environ.find(kPassword), std::string::npos);
  EXPECT_EQ(environ.find("VANTORIX_PASSWORD"), std::string::npos);

  // SIGQUIT dumps core by default, so a process that had not prevented it would leave one in cwd
  // wherever the probe did.
  kill(run.pid, SIGQUIT);
  const clitest::CliResult r = run.Wait();
  EXPECT_EQ(r.signal, SIGQUIT);
  EXPECT_TRUE(fs::is_empty(dir / "cwd")) << "a core was written";
  // Checked besides the emptiness so that, if a core does appear, the test also tells whether the
  // password is in it.
  EXPECT_FALSE(FolderHolds(dir / "cwd", kPassword));
  if (!coresWritten) {
    std::printf("note: no core file is written here (core_pattern); only the absence was seen\n");
  }
}

TEST(CliSecrets, ASecondRunIntoTheFolderWaitsOrIsTurnedAway) {
  forge::TempDir dir;
  const fs::path backup = WriteBackup(dir);
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "io");
  const std::vector<std::string> env{std::string("VANTORIX_PASSWORD=") + kPassword};
  const std::vector<std::string> args{"extract", backup.string(), "com.example.app",
                                      (dir / "out").string()};

  // Held from here until Release, so both runs below meet a folder in use.
  platform::FolderLock held;
  ASSERT_EQ(held.Acquire(dir / "out", false), platform::FolderLock::Result::kLocked);
  std::vector<std::string> noWait = args;
  noWait.push_back("--no-wait");
  // Runs to its end while the folder is still held; a run that waited despite the option would be
  // killed at the time limit and have no exit code 2.
  const clitest::CliResult refused = clitest::RunCli(noWait, env);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, "导出目录正被另一次解压使用，解压终止！\n");
  EXPECT_EQ(refused.out, "");

  Child waiting(args, env, dir.path(), dir / "io");
  ASSERT_TRUE(WaitForText(waiting.err, "另一次解压正在使用该导出目录，等待其结束..."));
  // Leaves a run that printed the message but carried on anyway the time to write something.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(dir / "out" / "com.example.app")) << "wrote while the folder was held";
  // Has to come before Wait, which would otherwise kill the blocked run after 60 seconds.
  held.Release();
  const clitest::CliResult done = waiting.Wait();
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_EQ(clitest::LastLine(done.out), "导出完毕，共导出1个文件！");
  EXPECT_EQ(clitest::ReadWholeFile(dir / "out" / "com.example.app" / "com.example.app" / "files" / "a.txt"), "A");
  // The lock's own file must not stay behind among the extracted files.
  EXPECT_FALSE(fs::exists(dir / "out" / platform::FolderLock::kFileName));
}

}  // namespace
