// A NEXT module's listed files done on the thread reading the list, by one writer and by eight:
// random lists whose paths meet (the same file spelt twice, a file and a folder of one name, ".."
// paths, files the backup lacks or keeps as links leaving it, damaged files, large files that
// stream, tar parts, SQLite data), in CTR, GCM and unencrypted modules, must leave the same files
// with the same bytes and times, the same count, run items, messages and file checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive_test_util.h"
#include "base/run_items.h"
#include "core/huawei_backup_handler.h"
#include "extract/next_module.h"
#include "forge/descriptor_writer.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

using namespace archive_test;
using forge::NextListedFile;

const char kModule[] = "com.example.writers";
const char* const kParts[] = {"a", "b", "c.txt", "d", "."};

struct Extracted {
  uint64_t count = 0;
  std::string printed;
  std::vector<std::string> items;
  std::vector<std::string> checks;  // the tally, then the damaged files in order
  int containerKind = 0;            // of the file settled last
  forge::TreeSnapshot tree;
};

Extracted Extract(const fs::path& backup, const std::string& password, unsigned writers,
                  const fs::path& out) {
  HuaweiBackupHandler handler(P(backup));
  handler.m_password = password;
  handler.m_writerThreads = writers;
  RunItems items(P(out));
  handler.m_items = &items;
  Extracted r;
  testing::internal::CaptureStdout();
  r.count = ExtractNextModule(handler, kModule, P(out));
  r.printed = testing::internal::GetCapturedStdout();
  handler.m_items = nullptr;
  const FileCheckTally& checks = handler.m_fileChecks;
  r.checks = {std::to_string(checks.verified) + " verified, " + std::to_string(checks.damaged) +
              " damaged, " + std::to_string(checks.unchecked) + " unchecked"};
  for (const FPath& damaged : checks.damagedFiles) r.checks.push_back(damaged.ToAnsi());
  r.containerKind = static_cast<int>(handler.m_containerKind);
  for (const RunItem& item : items.Items()) {
    r.items.push_back(std::to_string(static_cast<int>(item.kind)) + " " + item.path.ToAnsi() +
                      " | " + item.entry + " | " + item.reason);
  }
  // Folders, and files without recorded times, bear the time of writing.
  const int64_t now = static_cast<int64_t>(std::time(nullptr)) - 60;
  r.tree = forge::SnapshotTree(out);
  for (auto& [path, entry] : r.tree) {
    if (entry.mtimeSec >= now) entry.mtimeSec = entry.mtimeNsec = -1;
  }
  return r;
}

// The messages of a run on the list's thread, where a stored file that is a link leaving the
// backup folder is refused twice (its head is tested, then it is decrypted); the writers open
// each file once.
std::string RefusedOnce(const std::string& printed) {
  std::string out, last;
  size_t at = 0;
  while (at < printed.size()) {
    const size_t end = std::min(printed.find('\n', at), printed.size() - 1) + 1;
    const std::string line = printed.substr(at, end - at);
    if (!(line == last && line.rfind("file outside the backup folder", 0) == 0)) out += line;
    last = line;
    at = end;
  }
  return out;
}

TEST(NextModuleWriters, ManyWritersLeaveWhatOneWriterLeaves) {
  forge::TempDir tmp;
  uint64_t files = 0;
  size_t damaged = 0, refused = 0;
  const std::string outsideData = "a file of this machine";
  {
    std::ofstream outside(tmp / "outside.txt", std::ios::binary);
    outside << outsideData;
  }
  // From seed 25 on the list itself is damaged or cut short: what it says comes before anything
  // about its files, however many writers do them.
  for (uint32_t seed = 1; seed <= 32; ++seed) {
    std::mt19937 rng(seed);
    const auto below = [&rng](uint32_t n) {
      return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
    };
    forge::NextModule module;
    module.moduleName = kModule;
    module.encrypted = seed % 6 != 0;
    const bool gcm = seed % 3 != 0;
    if (gcm && seed % 4 == 1) module.ivLength = 12;  // the IV GCM takes as it is
    std::vector<std::string> damage, links;  // stored files flipped, stored files made links
    const uint32_t count = 10 + below(30);
    for (uint32_t i = 0; i < count; ++i) {
      std::string path;
      const uint32_t depth = 1 + below(3);
      for (uint32_t d = 0; d < depth; ++d) {
        if (d > 0) path += below(6) == 0 ? "//" : "/";
        path += below(25) == 0 ? ".." : kParts[below(5)];
      }
      NextListedFile f;
      f.fileName = "f" + std::to_string(i);
      f.path = path;
      if (below(15) == 0) {
        f.fileName = "part." + std::to_string(i) + ".tar";
        f.tarEntries = {forge::TarEntry::File(std::string(kParts[below(4)]) + "/t", "tar"),
                        forge::TarEntry::File(kParts[below(4)], "in a tar")};
      } else if (below(20) == 0) {
        f.data = forge::PatternBytes(seed, 0, (5 << 20) + below(1 << 20));  // streams
      } else if (below(12) == 0) {
        f.data = std::string("SQLite format 3", 16) + forge::PatternBytes(seed + i, 0, below(900));
      } else {
        f.data = forge::PatternBytes(seed + i, 0, below(4000));
      }
      if (below(3) != 0) f.mtime = Json::Value(static_cast<Json::Int64>(1500000000 + below(1 << 20)));
      if (below(20) == 0) f.stored = false;
      if (f.stored && below(12) == 0) damage.push_back(f.fileName);
      if (!f.stored && below(2) == 0) links.push_back(f.fileName);
      module.files.push_back(std::move(f));
    }
    const bool damagedList = seed > 24 && module.encrypted;
    if (damagedList) {
      std::string list = forge::RenderJson(forge::ManageJsonValue(module));
      const size_t at = list.size() / 2 + below(static_cast<uint32_t>(list.size() / 2));
      if (seed % 2 == 0) {
        list[at] = '#';
      } else {
        list.resize(at);
      }
      module.manageJsonText = std::move(list);
    }
    forge::NextBackupPlan plan;
    plan.encryptionType = gcm ? 1 : 0;
    plan.modules.push_back(module);
    const fs::path folder = tmp / std::to_string(seed);
    const forge::WrittenNextBackup written = forge::WriteNextBackup(folder / "backup", plan);
    for (const std::string& name : damage) {
      const fs::path stored = written.moduleFolders[0] / name;
      const auto size = fs::file_size(stored);
      if (size == 0) continue;
      std::fstream file(stored, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(size - 1));
      file.put('\x5a' ^ static_cast<char>(size));
      ++damaged;
    }
    for (const std::string& name : links) {
      fs::create_symlink(tmp / "outside.txt", written.moduleFolders[0] / name);
      ++refused;
    }
    const Extracted here = Extract(folder / "backup", plan.keys.password, 0, folder / "here");
    const Extracted one = Extract(folder / "backup", plan.keys.password, 1, folder / "one");
    const Extracted many = Extract(folder / "backup", plan.keys.password, 8, folder / "many");
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const Extracted* run : {&one, &many}) {
      EXPECT_EQ(forge::DescribeChanges(here.tree, run->tree), "");
      EXPECT_EQ(here.count, run->count);
      EXPECT_EQ(here.items, run->items);
      // The messages name the stored files, the same for every run.
      EXPECT_EQ(RefusedOnce(here.printed), run->printed);
      EXPECT_EQ(here.checks, run->checks);
      EXPECT_EQ(here.containerKind, run->containerKind);
    }
    if (!links.empty() && !damagedList) {
      EXPECT_NE(here.printed.find("file outside the backup folder"), std::string::npos);
    }
    files += one.count;
    fs::remove_all(folder);
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_GT(files, 200u);
  EXPECT_GT(damaged, 10u);
  EXPECT_GT(refused, 3u);
}

}  // namespace
