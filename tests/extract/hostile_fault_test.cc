// Faults around a run rather than inside the backup: an output folder that cannot be written, a
// disk that fills up mid-run, and the scratch names a killed run may leave behind.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "extract/hostile_test_util.h"
#include "forge/classic_backup.h"
#include "forge/next_backup.h"
#include "forge/tar_writer.h"
#include "forge/test_mount.h"

namespace {

using namespace hostile;
using forge::ClassicBackup;
using forge::ClassicLayout;
using forge::ClassicPayload;
using forge::TarEntry;

const std::string kModule = "com.example.app";
const std::string kTempPrefix = ".vantorix-";

using forge::TestMount;

// ---- the backups the faults are tried on ----

struct Backup {
  const char* what;
  bool next;
  bool throughScratch;  // the plaintext passes through a scratch file in the output folder
  // Writes the backup with `count` files of `size` bytes; answers the files a whole run writes,
  // by path below the output folder.
  std::function<std::map<std::string, std::string>(const fs::path& backup, int count,
                                                   uint64_t size)>
      write;
};

std::vector<TarEntry> PatternEntries(int count, uint64_t size) {
  std::vector<TarEntry> entries;
  for (int i = 0; i < count; ++i) {
    entries.push_back(TarEntry::Generated("f" + std::to_string(i) + ".bin", size, i + 1));
  }
  return entries;
}

std::map<std::string, std::string> PatternFiles(const std::string& prefix, int count,
                                                uint64_t size) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) {
    files[prefix + "f" + std::to_string(i) + ".bin"] =
        forge::PatternBytes(static_cast<uint32_t>(i + 1), 0, size);
  }
  return files;
}

// Tar parts through the pipe, a single tar file, an APK data container and a NEXT module.
const std::vector<Backup>& Backups() {
  static const std::string m = kModule + "/";
  static const std::vector<Backup> backups = {
      {"tar part", false, false,
       [](const fs::path& dir, int count, uint64_t size) {
         ClassicBackup b;
         b.modules.push_back({kModule,
                              ClassicLayout::Parts,
                              {{"part.1.tar", ClassicPayload::Tar(PatternEntries(count, size))}}});
         forge::WriteClassicBackup(dir, b);
         return PatternFiles(m, count, size);
       }},
      {"single tar file", false, false,
       [](const fs::path& dir, int count, uint64_t size) {
         ClassicBackup b;
         b.encryptType = 1;
         b.modules.push_back({kModule,
                              ClassicLayout::Tar,
                              {{"", ClassicPayload::Tar(PatternEntries(count, size))}}});
         forge::WriteClassicBackup(dir, b);
         return PatternFiles(m + m, count, size);
       }},
      {"APK data container", false, true,
       [](const fs::path& dir, int count, uint64_t size) {
         forge::ApkDataContainer c;
         const std::map<std::string, std::string> files = PatternFiles("", count, size);
         int index = 0;
         for (const auto& [path, data] : files) {
           c.info.push_back({index, path});
           // In chunks, as phones store them.
           for (size_t at = 0; at < data.size(); at += 40000) {
             c.data.push_back({index, data.substr(at, 40000), std::nullopt});
           }
           ++index;
         }
         ClassicBackup b;
         b.modules.push_back({kModule, ClassicLayout::Db, {{"", ClassicPayload::Apk(c)}}});
         forge::WriteClassicBackup(dir, b);
         return PatternFiles(m + m, count, size);
       }},
      {"NEXT module", true, false,
       [](const fs::path& dir, int count, uint64_t size) {
         forge::NextBackupPlan plan;
         forge::NextModule module;
         module.moduleName = kModule;
         for (const auto& [path, data] : PatternFiles("", count, size)) {
           forge::NextListedFile f;
           f.fileName = "stored-" + path;
           f.path = path;
           f.data = data;
           module.files.push_back(std::move(f));
         }
         plan.modules.push_back(std::move(module));
         forge::WriteNextBackup(dir, plan);
         return PatternFiles(m, count, size);
       }},
  };
  return backups;
}

uint64_t Extract(const Backup& backup, const fs::path& backupDir, const fs::path& out) {
  testing::internal::CaptureStdout();
  const uint64_t n = Bounded([&] {
    return backup.next ? RunNext(backupDir, kModule, out) : RunClassic(backupDir, kModule, out);
  });
  testing::internal::GetCapturedStdout();
  return n;
}

// ---- faults ----

TEST(HostileFault, AnOutputFolderThatCannotBeWrittenGivesNothing) {
  struct Output {
    const char* what;
    // Prepares the arena and answers the output folder of the run.
    std::function<fs::path(const Arena&)> make;
    bool readOnlyMount = false;
  } outputs[] = {
      {"an existing regular file",
       [](const Arena& a) {
         std::ofstream(a.parent / "file") << "a file";
         return a.parent / "file";
       }},
      {"a folder below a regular file",
       [](const Arena& a) {
         std::ofstream(a.parent / "file") << "a file";
         return a.parent / "file" / "sub";
       }},
      {"a read-only folder", [](const Arena& a) { return a.out; }, true},
  };
  std::string notRun;
  for (const Backup& backup : Backups()) {
    for (const Output& output : outputs) {
      SCOPED_TRACE(std::string(backup.what) + " into " + output.what);
      Arena arena;
      backup.write(arena.backup, 2, 1000);
      const fs::path out = output.make(arena);
      std::optional<TestMount> mount;
      if (output.readOnlyMount) {
        if (geteuid() != 0) {
          // Without root a folder's mode is enough to refuse writes.
          fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
        } else {
          // Root writes through any mode; only a read-only mount stops it.
          mount.emplace(TestMount::ReadOnlyBind(out));
          if (!mount->ok()) {
            notRun = mount->error();
            continue;
          }
        }
      }
      const forge::TreeSnapshot before = forge::SnapshotTree(arena.root.path());
      EXPECT_EQ(Extract(backup, arena.backup, out), 0u);
      // The password fitted; the user must not be told otherwise.
      EXPECT_EQ(RunWorker(arena.backup, kModule, out), Ansi("导出完毕，共导出0个文件！\r\n"));
      EXPECT_EQ(forge::DescribeChanges(before, forge::SnapshotTree(arena.root.path())), "");
    }
  }
  if (!notRun.empty()) GTEST_SKIP() << "the read-only folder was not tried: " << notRun;
}

// The disk fills up mid-run: every file counted holds all of its contents, and every file left
// whole is counted.
TEST(HostileFault, ADiskThatFillsUpLeavesOnlyWholeFilesCounted) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  for (const Backup& backup : Backups()) {
    SCOPED_TRACE(backup.what);
    Arena arena;
    // 1.2 MB of files, or 600 KB beside their scratch copy, on a disk of 1 MiB.
    const std::map<std::string, std::string> files =
        backup.write(arena.backup, backup.throughScratch ? 5 : 10, 120000);
    TestMount disk = TestMount::Tmpfs(arena.out, "1m");
    if (!disk.ok()) GTEST_SKIP() << "no small disk to fill: " << disk.error();
    const forge::TreeSnapshot before = Surroundings(arena);

    const uint64_t count = Extract(backup, arena.backup, arena.out);

    EXPECT_EQ(forge::DescribeChanges(before, Surroundings(arena)), "");
    uint64_t whole = 0;
    for (const auto& [path, entry] : forge::SnapshotTree(arena.out)) {
      if (entry.type != 'f' || (backup.next && path == kModule + "/manage.json")) continue;
      auto it = files.find(path);
      if (it == files.end()) {
        ADD_FAILURE() << "a file no whole run writes: " << path;
        continue;
      }
      if (entry.size == it->second.size() && entry.hash == forge::ContentHash(it->second)) ++whole;
    }
    EXPECT_EQ(count, whole);
    // The disk did fill up, yet not before the first file.
    EXPECT_GT(whole, 0u);
    EXPECT_LT(whole, files.size());
  }
}

// Scratch files start without a name, but an APK data container is read by name, so a run
// stopped while SQLite reads it would leave that name, with the whole decrypted container. A
// run ended by SIGINT, SIGTERM or SIGHUP removes it on its way out; one killed beyond any
// handler leaves it, and the next run removes it once its maker is gone. Names of a live
// process, or of another form, are left alone and never counted.
TEST(HostileFault, ScratchNamesOfAStoppedRunGoAway) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    Arena arena;
    const Backup& container = Backups()[2];
    ASSERT_TRUE(container.throughScratch);
    const std::map<std::string, std::string> files = container.write(arena.backup, 20, 1 << 20);
    const fs::path scratchFolder = arena.out / kModule / kModule;
    fs::create_directories(scratchFolder);

    // Stop a run as soon as its scratch file has a name.
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, scratchFolder.c_str(), IN_CREATE), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDOUT_FILENO);
      RunClassic(arena.backup, kModule, arena.out);
      _exit(0);
    }
    bool stopped = false, ended = false;
    int status = 0;
    alignas(struct inotify_event) char events[1 << 16];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stopped && !ended && std::chrono::steady_clock::now() < deadline) {
      struct pollfd ready = {watch, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) {
        ended = waitpid(child, &status, WNOHANG) == child;
        continue;
      }
      const ssize_t n = read(watch, events, sizeof events);
      for (ssize_t at = 0; at < n && !stopped;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
        if (e->len > 0 && std::string(e->name).rfind(kTempPrefix, 0) == 0) {
          kill(child, signal);
          stopped = true;
        }
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      }
    }
    close(watch);
    if (!ended) {
      if (!stopped) kill(child, SIGKILL);
      ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(stopped && WIFSIGNALED(status)) << "the run ended before its scratch file had a name";
    EXPECT_EQ(WTERMSIG(status), signal);

    std::set<std::string> left;
    for (const auto& [path, entry] : forge::SnapshotTree(arena.out)) {
      if (fs::path(path).filename().string().rfind(kTempPrefix, 0) == 0) left.insert(path);
    }
    const std::string folder = kModule + "/" + kModule + "/";
    if (signal != SIGKILL) {
      EXPECT_EQ(left, std::set<std::string>()) << "the stopped run left its scratch name";
      continue;
    }
    ASSERT_FALSE(left.empty()) << "the killed run left no scratch name";
    // The killed run's maker, now gone, is in its names. More names made by hand: a gone
    // maker's WAL file, a live process's file (this one's parent chain: process 1), and a name
    // of another form.
    const std::string dead = std::to_string(child);
    const std::set<std::string> removed = {".vantorix-" + dead + "-0123456789abcdef.tmp-wal"};
    const std::set<std::string> kept = {".vantorix-1-0123456789abcdef.tmp",
                                        ".vantorix-0123456789abcdef.tmp", ".vantorix-x.tmp"};
    for (const std::string& name : removed) std::ofstream(scratchFolder / name) << "stale";
    std::map<std::string, forge::TreeEntry> keptEntries;
    for (const std::string& name : kept) {
      std::ofstream(scratchFolder / name) << "kept";
      keptEntries[folder + name] = forge::SnapshotTree(scratchFolder / name)[""];
    }

    const uint64_t count = Extract(container, arena.backup, arena.out);

    std::map<std::string, Want> complete;
    for (const auto& [path, data] : files) complete.emplace(path, Want(data));
    std::set<std::string> keptPaths;
    for (const auto& [path, entry] : keptEntries) keptPaths.insert(path);
    // ExpectOutput takes the kept names as files that must be there and are not counted.
    ExpectOutput(arena, count, {complete, keptPaths});
    const forge::TreeSnapshot after = forge::SnapshotTree(arena.out);
    for (const auto& [path, entry] : keptEntries) {
      auto it = after.find(path);
      ASSERT_NE(it, after.end()) << path;
      EXPECT_EQ(it->second, entry) << "left exactly as it was: " << path;
    }
  }
}

}  // namespace
