// Files a run does not write are named: a failed one makes the exit status 3, one passed over by
// rule leaves it 0 and is listed only with --verbose.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_process.h"
#include "forge/classic_backup.h"
#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;
using forge::TarEntry;
using forge::TarEntryType;

constexpr char kModule[] = "com.example.app";

fs::path WriteBackup(const fs::path& folder, std::vector<TarEntry> entries) {
  forge::ClassicBackup backup;
  backup.keys.password = "pw";
  forge::ClassicFile file;
  file.payload = forge::ClassicPayload::Tar(std::move(entries));
  backup.modules.push_back({kModule, forge::ClassicLayout::Tar, {file}});
  forge::WriteClassicBackup(folder, backup);
  return folder;
}

clitest::CliResult Extract(const fs::path& backup, const fs::path& out, bool verbose) {
  std::vector<std::string> args{"extract", backup.string(), kModule, out.string()};
  if (verbose) args.push_back("--verbose");
  return RunCli(args, {"VANTORIX_PASSWORD=pw"});
}

TEST(CliItems, AFolderInTheWayFailsThatEntryOnly) {
  forge::TempDir dir;
  const fs::path backup = WriteBackup(
      dir / "backup",
      {TarEntry::File("a.txt", "A"), TarEntry::File("b.txt", "B"), TarEntry::File("c.txt", "C")});
  const fs::path out = dir / "out";
  const fs::path files = out / kModule / kModule;
  fs::create_directories(files / "b.txt");
  const clitest::CliResult r = Extract(backup, out, false);
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_EQ(clitest::LastLine(r.out), "导出完毕，共导出2个文件！");
  const std::string named = std::string("未能写入：") + kModule + "/" + kModule + "/b.txt (";
  EXPECT_EQ(r.err.rfind(named, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("按规则跳过0项。\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_regular_file(files / "a.txt"));
  EXPECT_TRUE(fs::is_regular_file(files / "c.txt"));
  EXPECT_TRUE(fs::is_directory(files / "b.txt"));
}

TEST(CliItems, EntriesPassedOverByRuleKeepExitZero) {
  forge::TempDir dir;
  const fs::path backup = WriteBackup(
      dir / "backup",
      {TarEntry::File("a.txt", "A"), TarEntry::Node(TarEntryType::Symlink, "link", "/etc/passwd"),
       TarEntry::Node(TarEntryType::CharDevice, "dev"), TarEntry::Node(TarEntryType::Fifo, "fifo"),
       TarEntry::File("sub/../../up.txt", "U")});
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    const fs::path out = dir / (verbose ? "verbose" : "quiet");
    const clitest::CliResult r = Extract(backup, out, verbose);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(clitest::LastLine(r.out), "导出完毕，共导出1个文件！");
    if (!verbose) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    const std::string below = std::string(kModule) + "/" + kModule + "/";
    for (const std::string& line :
         {"按规则跳过：" + below + "link (symbolic link)", "按规则跳过：" + below + "dev (device)",
          "按规则跳过：" + below + "fifo (FIFO)",
          "按规则跳过：" + below + "sub/../../up.txt (name climbs out with ..)",
          std::string("按规则跳过4项。")}) {
      EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << line << "\n" << r.err;
    }
    EXPECT_EQ(r.err.find("未能写入"), std::string::npos) << r.err;
  }
}

}  // namespace
