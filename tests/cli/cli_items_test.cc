// Files a run does not write are named: a failed one makes the exit status 3, one passed over by
// rule leaves it 0 and is listed only with --verbose.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "forge/apk_data_writer.h"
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

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An app's data as an APK data container: the same reports as for a tar.
TEST(CliItems, ContainerFilesNotWrittenAreNamed) {
  using Chunk = forge::ApkFileDataRow;
  struct Case {
    const char* name;
    forge::ApkDataContainer container;
    const char* folderInTheWay;  // made below the module's output first; null for none
    bool verbose;
    int exitCode;
    int files;                            // the count the run ends with
    std::vector<std::string> written;     // name=content, below the module's output
    std::vector<std::string> lines;       // each on stderr exactly once, "<>" the module's output
    std::string noLine;                   // never on stderr
  };
  const forge::ApkDataContainer blocked{
      {{1, "a.txt"}, {2, "sub/b.txt"}, {3, "c.txt"}},
      // b's run of chunks is broken by c's: it is still named once.
      {Chunk{1, "A", {}}, Chunk{2, "B1", {}}, Chunk{3, "C", {}}, Chunk{2, "B2", {}}}};
  const forge::ApkDataContainer climbing{
      {{1, "a.txt"}, {2, "sub/../../up.txt"}},
      {Chunk{1, "A", {}}, Chunk{2, "U1", {}}, Chunk{1, "A2", {}}, Chunk{2, "U2", {}}}};
  const Case cases[] = {
      {"folder in the way", blocked, "sub/b.txt", false, 3, 2, {"a.txt=A", "c.txt=C"},
       {"未能写入：<>sub/b.txt (Is a directory)\n", "按规则跳过0项。\n"},
       "按规则跳过："},
      {"folder in the way, verbose", blocked, "sub/b.txt", true, 3, 2, {"a.txt=A", "c.txt=C"},
       {"未能写入：<>sub/b.txt (Is a directory)\n", "按规则跳过0项。\n"}, "按规则跳过："},
      {"climbs out, quiet", climbing, nullptr, false, 0, 1, {"a.txt=AA2"}, {}, "按规则跳过"},
      {"climbs out, verbose", climbing, nullptr, true, 0, 1, {"a.txt=AA2"},
       {"按规则跳过：<>sub/../../up.txt (name climbs out with ..)\n", "按规则跳过1项。\n"},
       "未能写入"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forge::TempDir dir;
    forge::ClassicBackup backup;
    backup.keys.password = "pw";
    forge::ClassicFile file;
    file.payload = forge::ClassicPayload::Apk(c.container);
    backup.modules.push_back({kModule, forge::ClassicLayout::Db, {file}});
    forge::WriteClassicBackup(dir / "backup", backup);
    const fs::path out = dir / "out";
    const std::string below = std::string(kModule) + "/" + kModule + "/";
    if (c.folderInTheWay != nullptr) fs::create_directories(out / below / c.folderInTheWay);

    const clitest::CliResult r = Extract(dir / "backup", out, c.verbose);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(clitest::LastLine(r.out), "导出完毕，共导出" + std::to_string(c.files) + "个文件！");
    if (c.lines.empty()) {
      EXPECT_EQ(r.err, "");
    }
    for (std::string line : c.lines) {
      const size_t at = line.find("<>");
      if (at != std::string::npos) line.replace(at, 2, below);
      EXPECT_EQ(Count(r.err, line), 1u) << line << "\n" << r.err;
    }
    EXPECT_EQ(r.err.find(c.noLine), std::string::npos) << r.err;
    for (const std::string& w : c.written) {
      const size_t eq = w.find('=');
      EXPECT_EQ(ReadFile(out / below / w.substr(0, eq)), w.substr(eq + 1)) << w;
    }
    if (c.folderInTheWay != nullptr) {
      EXPECT_TRUE(fs::is_directory(out / below / c.folderInTheWay));
    }
    EXPECT_FALSE(fs::exists(dir / "up.txt"));
    EXPECT_FALSE(fs::exists(out / kModule / "up.txt"));
  }
}

}  // namespace
