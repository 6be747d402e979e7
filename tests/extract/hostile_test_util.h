// The harness of the hostile-backup tests: a backup folder beside an output folder, a decoy
// folder next to the output folder, and the checks every run must pass whatever the backup
// holds: it ends, it leaves everything but the output folder as it was (the backup folder
// included), and its count is exactly the files it wrote whole.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/codepage.h"
#include "base/fpath.h"
#include "core/extraction_worker.h"
#include "core/huawei_backup_handler.h"
#include "core/module_locator.h"
#include "extract/classic_module.h"
#include "extract/next_module.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace hostile {

namespace fs = std::filesystem;

inline FPath P(const fs::path& p) { return FPath::FromAnsi(p.string()); }

// root/backup, root/parent/out (made beforehand, as the dialog does) and root/parent/decoy.
struct Arena {
  forge::TempDir root;
  const fs::path backup = root / "backup";
  const fs::path parent = root / "parent";
  const fs::path out = parent / "out";
  const fs::path decoy = parent / "decoy";

  Arena() {
    fs::create_directories(out);
    fs::create_directories(decoy);
    std::FILE* f = std::fopen((decoy / "keep.txt").c_str(), "wb");
    std::fputs("decoy", f);
    std::fclose(f);
  }
  // An absolute path inside the decoy folder, without its leading '/': where an entry named by
  // the absolute path lands once its '/' is dropped.
  std::string DecoyAbsolute(const std::string& name) const { return (decoy / name).string(); }
  std::string Relative(const std::string& absolute) const { return absolute.substr(1); }
};

// chmod -R a-w. Root is not stopped by it, which is why the runs are judged by snapshots.
inline void MakeReadOnly(const fs::path& root) {
  std::error_code ec;
  const fs::perms writable =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) fs::permissions(it->path(), writable, fs::perm_options::remove, ec);
  }
  fs::permissions(root, writable, fs::perm_options::remove, ec);
}

// The password of every forged backup here.
inline const std::string kPassword = "Passw0rd";

// A classic module located and extracted as the worker does, into out/<module>.
inline uint64_t RunClassic(const fs::path& backup, const std::string& module, const fs::path& out) {
  HuaweiBackupHandler handler(P(backup));
  handler.LoadDescriptor();
  handler.m_password = kPassword;
  bool isFolder = false;
  const FPath data = LocateModule(handler, module, false, &isFolder);
  if (data.empty()) return 0;
  return ExtractClassicModule(handler, data, P(out / module), module, isFolder);
}

// A HarmonyOS NEXT module extracted into out/<module>.
inline uint64_t RunNext(const fs::path& backup, const std::string& module, const fs::path& out) {
  HuaweiBackupHandler handler(P(backup));
  handler.m_password = kPassword;
  return ExtractNextModule(handler, module, P(out));
}

// Narrow text in the ANSI code page, from UTF-8 source text.
inline std::string Ansi(const std::string& utf8) { return AnsiFromUtf8(utf8); }

// Runs the extraction on its own thread; a run that does not end in time fails the whole test
// program, since the thread cannot be taken back.
inline uint64_t Bounded(const std::function<uint64_t()>& run,
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::future<uint64_t> result = std::async(std::launch::async, run);
  if (result.wait_for(limit) == std::future_status::timeout) {
    std::fprintf(stderr, "FATAL: the extraction did not end within %lld s\n",
                 static_cast<long long>(limit.count()));
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return result.get();
}

// A whole run of the worker as the extract button starts it, on the module of either
// generation; answers the last status text, the one the user is left with.
inline std::string RunWorker(const fs::path& backup, const std::string& module,
                             const fs::path& out) {
  auto handler = std::make_shared<HuaweiBackupHandler>(P(backup));
  handler->LoadDescriptor();
  handler->m_password = kPassword;
  auto last = std::make_shared<std::pair<std::mutex, std::string>>();
  ExtractionJob job;
  job.outputFolder = out.string();
  job.moduleName = module;
  job.handler = handler;
  job.frontEnd.setStatusText = [last](const std::string& text) {
    std::lock_guard<std::mutex> lock(last->first);
    last->second = text;
  };
  job.frontEnd.askYesNo = [](const std::string&) { return false; };
  testing::internal::CaptureStdout();
  Bounded([&] {
    RunExtraction(job);
    return uint64_t{0};
  });
  testing::internal::GetCapturedStdout();
  std::lock_guard<std::mutex> lock(last->first);
  return last->second;
}

// What a run must leave in the output folder (paths relative to it).
struct Want {
  Want(std::string d, std::optional<int64_t> m = std::nullopt) : data(std::move(d)), mtime(m) {}
  std::string data;
  std::optional<int64_t> mtime;
};
struct Expected {
  std::map<std::string, Want> complete;  // written whole: counted
  std::set<std::string> partial;         // a broken entry's file, left as it came: not counted
};

// Everything outside the output folder as the run found it.
inline forge::TreeSnapshot Surroundings(const Arena& arena) {
  return forge::WithoutSubtree(forge::SnapshotTree(arena.root.path()), "parent/out");
}

// The output folder holds exactly the expected files, no link, node or stray name; the complete
// ones with their contents (and times where given). `ignored` are files a run writes beside its
// output and does not count (a list copy).
inline void ExpectOutputFiles(const Arena& arena, const Expected& want,
                              const std::set<std::string>& ignored = {}) {
  const forge::TreeSnapshot tree = forge::SnapshotTree(arena.out);
  std::set<std::string> files, expectedFiles;
  for (const auto& [path, entry] : tree) {
    if (path.empty() || entry.type == 'd') continue;
    EXPECT_EQ(entry.type, 'f') << "not a regular file: " << path;
    if (ignored.count(path) == 0) files.insert(path);
  }
  for (const auto& [path, w] : want.complete) expectedFiles.insert(path);
  expectedFiles.insert(want.partial.begin(), want.partial.end());
  EXPECT_EQ(files, expectedFiles);
  for (const auto& [path, w] : want.complete) {
    auto it = tree.find(path);
    if (it == tree.end()) continue;
    EXPECT_EQ(it->second.size, w.data.size()) << path;
    EXPECT_EQ(it->second.hash, forge::ContentHash(w.data)) << path;
    if (w.mtime) {
      EXPECT_EQ(it->second.mtimeSec, *w.mtime) << path;
    }
  }
}

// The files as above, and a count of exactly the complete ones.
inline void ExpectOutput(const Arena& arena, uint64_t count, const Expected& want,
                         const std::set<std::string>& ignored = {}) {
  ExpectOutputFiles(arena, want, ignored);
  EXPECT_EQ(count, want.complete.size());
}

}  // namespace hostile
