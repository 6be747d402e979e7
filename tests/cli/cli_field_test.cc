// vantorix-cli on backups as they come from the field, as a real process: the list offers the
// system-data database and the split app data of a backup copied through a Mac, each unpacks
// completely, and an unencrypted NEXT module is listed and unpacked whatever password is given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "forge/apple_double.h"
#include "forge/classic_backup.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using clitest::LastLine;
using clitest::RunCli;
using forge::ClassicFile;
using forge::ClassicPayload;
using forge::TarEntry;

// Splits on '\n' alone: a final line break adds no empty element, a blank line in between does,
// and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Longer than the 2500 passed to TarSlices below, so this entry's data cannot fit in one slice of
// that size.
const std::string kBig = forge::PatternBytes(11, 0, 9000);

std::vector<TarEntry> Entries() {
  return {TarEntry::File("files/a.txt", "A"), TarEntry::File("files/big.bin", kBig),
          TarEntry::File("files/c.txt", "C")};
}

// Cuts one tar of Entries() into pieces and numbers them upwards from `first` in slice order:
// ("part.", ".tar", 1) gives part.1.tar, part.2.tar and so on, while ("", "", 0) gives plain 0, 1.
// The payloads are moved out of the temporary, which the loop keeps alive to its end.
std::vector<ClassicFile> Slices(const std::string& prefix, const std::string& suffix,
                                int first) {
  std::vector<ClassicFile> files;
  int n = first;
  for (ClassicPayload& slice : forge::TarSlices(Entries(), 2500)) {
    files.push_back({prefix + std::to_string(n++) + suffix, std::move(slice)});
  }
  return files;
}

TEST(CliField, ClassicBackupCopiedThroughAMac) {
  forge::TempDir dir;
  const fs::path backup = dir / "backup";
  forge::ClassicBackup plan;
  plan.keys.password = "field";
  plan.encryptType = 2;
  plan.modules = {
      {"calllog", forge::ClassicLayout::Db,
       {{"", ClassicPayload::Database(forge::CallLogStatements())}}, forge::kSystemDataTable},
      {"com.example.split", forge::ClassicLayout::SplitTar, Slices("", "", 0)},
      {"com.example.sliced", forge::ClassicLayout::Parts, Slices("part.", ".tar", 1)},
  };
  forge::WriteClassicBackup(backup, plan);
  // Has to follow the write, as it works on the finished folder. The exact name lists and file
  // counts below would show any companion file taken for a module or for data.
  forge::AddAppleDoubleFiles(backup);

  const clitest::CliResult list = RunCli({"list", backup.string()});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  // Order counts in this comparison: the plan puts split before sliced, but the list is expected
  // sorted, "sliced" before "split" since 'l' comes before 'p'.
  EXPECT_EQ(Lines(list.out),
            (std::vector<std::string>{"calllog", "com.example.sliced", "com.example.split"}));

  const std::vector<std::string> password = {"VANTORIX_PASSWORD=field"};
  struct Case {
    std::string appType;
    std::string lastLine;
    // In path order, since the names are compared element by element. The split module's files lie
    // under its name twice, the sliced one's under its name once.
    std::vector<std::string> files;  // below the output folder
  } cases[] = {
      {"calllog", "导出完毕，共导出1个文件！", {"calllog/calllog.db"}},
      {"com.example.split",
       "导出完毕，共导出3个文件！",
       {"com.example.split/com.example.split/files/a.txt",
        "com.example.split/com.example.split/files/big.bin",
        "com.example.split/com.example.split/files/c.txt"}},
      {"com.example.sliced",
       "导出完毕，共导出3个文件！",
       {"com.example.sliced/files/a.txt", "com.example.sliced/files/big.bin",
        "com.example.sliced/files/c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appType);
    // A folder for each app type, so that files of an earlier case are not counted in a later one.
    const fs::path out = dir / ("out-" + c.appType);
    const clitest::CliResult r =
        RunCli({"extract", backup.string(), c.appType, out.string()}, password);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), c.lastLine) << r.out;
    const auto files = forge::FilesUnder(out);
    std::vector<std::string> names;
    for (const auto& [path, data] : files) names.push_back(path);
    EXPECT_EQ(names, c.files);
    // Only the name and count of the database are checked; without this skip it would fall to the
    // last arm below and be compared with "C".
    if (c.appType == "calllog") continue;
    for (const auto& [path, data] : files) {
      const std::string name = fs::path(path).filename().string();
      EXPECT_EQ(data, name == "a.txt" ? "A" : name == "big.bin" ? kBig : "C") << path;
    }
  }
}

TEST(CliField, UnencryptedNextModuleWithAnyPassword) {
  forge::TempDir dir;
  const fs::path backup = dir / "next";
  forge::NextBackupPlan plan;
  plan.encryptionType = 0;
  forge::NextModule module;
  module.moduleName = "com.example.plain";
  module.moduleType = "NEXT_APP";
  module.folderType = "APPLICATION";
  // Set along with the plan's encryptionType of 0, so both the backup and the module are marked as
  // unencrypted.
  module.encrypted = false;
  forge::NextListedFile file;
  file.fileName = "f1";
  file.path = "data/note.txt";
  file.data = "note";
  file.mtime = Json::Int64(1700000000);
  // A quarter of a second, so a time restored in whole seconds only would fail the tv_nsec check
  // below.
  file.mtimeNsec = 250000000;
  module.files = {file};
  plan.modules = {module};
  forge::WriteNextBackup(backup, plan);
  forge::AddAppleDoubleFiles(backup);

  const clitest::CliResult list = RunCli({"list", backup.string()});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(Lines(list.out), (std::vector<std::string>{"com.example.plain"}));

  const fs::path out = dir / "out";
  const clitest::CliResult r =
      RunCli({"extract", backup.string(), "com.example.plain", out.string()},
             {"VANTORIX_PASSWORD=not the backup's"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(LastLine(r.out), "导出完毕，共导出1个文件！") << r.out;
  const fs::path note = out / "com.example.plain" / "data" / "note.txt";
  struct stat st {};
  // Looks at the entry itself and follows no link. A failure ends the test here, before the zeroed
  // times are compared and before at() could throw for a missing file.
  ASSERT_EQ(lstat(note.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
  EXPECT_EQ(forge::FilesUnder(out).at("com.example.plain/data/note.txt"), "note");
}

}  // namespace
