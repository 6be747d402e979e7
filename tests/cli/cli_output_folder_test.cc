// The output folder is checked before anything is written: it may not be the backup folder nor
// lie inside it (on the real paths), and a file must be creatable in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "forge/classic_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;
using forge::TarEntry;

constexpr char kPassword[] = "pw";
// Compared as the whole of standard error, line break included, so a refusal that printed anything
// more would fail its case.
constexpr char kInside[] = "解压目录不能位于备份目录中！\n";
// Only the beginning of the message: the folder's path and a bracketed reason follow it, and the
// reason's wording is left open.
constexpr char kUnusable[] = "无法写入解压目录：";

// One app with a single file, so a run that succeeds has exactly one file to report.
fs::path WriteBackup(const fs::path& folder) {
  forge::ClassicBackup backup;
  backup.keys.password = kPassword;
  forge::ClassicFile file;
  file.payload = forge::ClassicPayload::Tar({TarEntry::File("a.txt", "A")});
  backup.modules.push_back({"com.example.app", forge::ClassicLayout::Tar, {file}});
  forge::WriteClassicBackup(folder, backup);
  return folder;
}

TEST(CliOutputFolder, RefusedBeforeAnythingIsWritten) {
  forge::TempDir dir;
  const fs::path backup = WriteBackup(dir / "backup");
  std::ofstream(dir / "a file") << "x";
  fs::create_directory_symlink(backup, dir / "link to backup");
  // Comparing paths as text would miss two of these cases: "link to backup/out" does not begin
  // with the backup's path, and "elsewhere/../backup/out" climbs out of a folder that is never
  // created. Under /proc no folder can be made, whatever rights the test runs with.
  struct Case {
    const char* what;
    fs::path out;
    std::string message;  // standard error: exact, or its beginning for kUnusable
  } cases[] = {
      {"the backup folder itself", backup, kInside},
      {"the backup folder with a trailing separator", backup.string() + "/", kInside},
      {"directly inside", backup / "out", kInside},
      {"still to be made, inside", backup / "new" / "deeper", kInside},
      {"through a symbolic link", dir / "link to backup" / "out", kInside},
      {"climbing back into it", dir / "elsewhere" / ".." / "backup" / "out", kInside},
      {"a regular file", dir / "a file", kUnusable},
      {"below a regular file", dir / "a file" / "out", kUnusable},
      {"where nothing can be made", "/proc/vantorix-out", kUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case and over the whole temporary folder, so a stray file is charged to
    // the case that made it, even when it lies outside the backup.
    const forge::TreeSnapshot before = forge::SnapshotTree(dir.path());
    const clitest::CliResult r =
        RunCli({"extract", backup.string(), "com.example.app", c.out.string()},
               {std::string("VANTORIX_PASSWORD=") + kPassword});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    // rfind with position 0 finds only a match at the very start, so this is a prefix test. The
    // path must appear just as it was given on the command line, directly followed by the opening
    // bracket.
    if (c.message == kUnusable) {
      EXPECT_EQ(r.err.rfind(kUnusable + c.out.string() + "（", 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, c.message);
    }
    EXPECT_EQ(r.out, "");
    // Nothing made anywhere: the backup, the file and every folder are as they were.
    EXPECT_EQ(forge::DescribeChanges(before, forge::SnapshotTree(dir.path())), "");
  }
}

// The reverse nesting is allowed: here the output folder is the backup's parent.
TEST(CliOutputFolder, ABackupInsideTheOutputFolderIsFine) {
  forge::TempDir dir;
  const fs::path backup = WriteBackup(dir / "outer" / "backup");
  // Covers the backup alone, because the folder around it gains the extracted files.
  const forge::TreeSnapshot before = forge::SnapshotTree(backup);
  const clitest::CliResult r =
      RunCli({"extract", backup.string(), "com.example.app", (dir / "outer").string()},
             {std::string("VANTORIX_PASSWORD=") + kPassword});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(clitest::LastLine(r.out), "导出完毕，共导出1个文件！");
  EXPECT_TRUE(fs::is_regular_file(dir / "outer" / "com.example.app" / "com.example.app" / "a.txt"));
  EXPECT_EQ(forge::DescribeChanges(before, forge::SnapshotTree(backup)), "");
}

}  // namespace
