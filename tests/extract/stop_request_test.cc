// A run's stop request as the archive extractor meets it: the entry being written when it came
// is finished when little of it is left and abandoned (removed, not counted) when much is; no
// entry after it is started. Only whole files stay.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archive_test_util.h"
#include "base/run_control.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using archive_test::P;
using forge::TarEntry;

TEST(StopRequestTest, TheEntryUnderWayIsFinishedOrAbandoned) {
  constexpr uint64_t kSmall = 1 << 20;
  constexpr uint64_t kLarge = 24 << 20;  // well past what a stopped entry may still take
  struct Case {
    const char* what;
    const char* stopAt;  // the entry whose start the stop request meets
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"a small entry is finished, the next not begun", "b.bin", {"a.bin", "b.bin"}},
      {"a large entry is abandoned and removed", "large.bin", {"a.bin", "b.bin"}},
      {"asked as the first entry starts: that one only", "a.bin", {"a.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    const std::vector<TarEntry> entries = {
        TarEntry::Generated("a.bin", kSmall, 1), TarEntry::Generated("b.bin", kSmall, 2),
        TarEntry::Generated("large.bin", kLarge, 3), TarEntry::Generated("c.bin", kSmall, 4)};
    ASSERT_TRUE(forge::WriteTarFile(tmp / "in.tar", forge::TarFormat::Pax, entries));

    RunControl control;
    ArchiveExtractor extractor;
    extractor.run = &control;
    ASSERT_TRUE(extractor.OpenFile(P(tmp / "in.tar")));
    // The filter sees each entry just before it is written.
    const uint64_t count = extractor.ExtractEntries(
        P(tmp / "out"),
        [&](FPath& path) {
          if (path.ToAnsi() == c.stopAt) control.RequestStop();
          return true;
        },
        ArchiveExtractor::ResultCallback());
    extractor.CloseArchive();

    std::vector<std::string> onDisk;
    for (const auto& [name, data] : forge::FilesUnder(tmp / "out")) {
      onDisk.push_back(name);
      const uint32_t seed = name == "a.bin" ? 1 : name == "b.bin" ? 2 : name == "large.bin" ? 3 : 4;
      EXPECT_EQ(data, forge::PatternBytes(seed, 0, data.size()));
      EXPECT_EQ(data.size(), name == "large.bin" ? kLarge : kSmall) << name;
    }
    EXPECT_EQ(onDisk, c.kept);
    EXPECT_EQ(count, c.kept.size());
  }
}

}  // namespace
