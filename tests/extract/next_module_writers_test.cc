// A NEXT module's listed files written by one writer and by eight: random lists whose paths meet
// (the same file spelt twice, a file and a folder of one name, ".." paths, files the backup
// lacks, large files that stream, tar parts) must leave the same files with the same bytes and
// times, the same count, the same run items and the same messages.
#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "archive_test_util.h"
#include "base/run_items.h"
#include "core/huawei_backup_handler.h"
#include "extract/next_module.h"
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

TEST(NextModuleWriters, ManyWritersLeaveWhatOneWriterLeaves) {
  forge::TempDir tmp;
  uint64_t files = 0;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    std::mt19937 rng(seed);
    const auto below = [&rng](uint32_t n) {
      return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
    };
    forge::NextModule module;
    module.moduleName = kModule;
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
      } else {
        f.data = forge::PatternBytes(seed + i, 0, below(4000));
      }
      if (below(3) != 0) f.mtime = Json::Value(static_cast<Json::Int64>(1500000000 + below(1 << 20)));
      if (below(20) == 0) f.stored = false;
      module.files.push_back(std::move(f));
    }
    forge::NextBackupPlan plan;
    plan.modules.push_back(module);
    const fs::path folder = tmp / std::to_string(seed);
    forge::WriteNextBackup(folder / "backup", plan);
    const Extracted one = Extract(folder / "backup", plan.keys.password, 1, folder / "one");
    const Extracted many = Extract(folder / "backup", plan.keys.password, 8, folder / "many");
    SCOPED_TRACE("seed " + std::to_string(seed));
    EXPECT_EQ(forge::DescribeChanges(one.tree, many.tree), "");
    EXPECT_EQ(one.count, many.count);
    EXPECT_EQ(one.items, many.items);
    // The messages name the stored files, the same for both runs.
    EXPECT_EQ(one.printed, many.printed);
    files += one.count;
    fs::remove_all(folder);
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_GT(files, 200u);
}

}  // namespace
