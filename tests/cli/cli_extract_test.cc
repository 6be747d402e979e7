// vantorix-cli extract on forge-made backups: the branches the app-type text selects, the final
// message as the last line of standard output with its exit code, where the password comes from
// (and that it is never shown), and folders used as they are named.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "forge/classic_backup.h"
#include "forge/descriptor_writer.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using clitest::LastLine;
using clitest::RunCli;
using forge::TarEntry;

constexpr char kPassword[] = "pässwörd 密码 1";

forge::ClassicFile TarFile(std::vector<TarEntry> entries) {
  forge::ClassicFile f;
  f.payload = forge::ClassicPayload::Tar(std::move(entries));
  return f;
}

// A classic backup in a folder whose name has a blank and a colon.
fs::path WriteClassic(const forge::TempDir& dir, int passwordIterations = 10000) {
  forge::ClassicBackup backup;
  backup.keys.password = kPassword;
  backup.keys.keyCase = forge::ClassicKeyCase::B;
  backup.keys.passwordIterations = passwordIterations;
  backup.modules.push_back(
      {"com.example.app", forge::ClassicLayout::Tar,
       {TarFile({TarEntry::File("files/a.txt", "A"), TarEntry::File("files/b.txt", "BB")})}});
  backup.modules.push_back({"com.example.app", forge::ClassicLayout::TwinTar,
                            {TarFile({TarEntry::File("files/twin.txt", "T")})}});
  backup.modules.push_back({"com.example.res", forge::ClassicLayout::Tar,
                            {TarFile({TarEntry::File("res.txt", "R")})}});
  const fs::path folder = dir / "backup 10:30";
  forge::WriteClassicBackup(folder, backup);
  return folder;
}

struct ExtractCase {
  const char* what;
  std::string appType;
  std::vector<std::string> flags;
  std::vector<std::string> env;
  int exitCode;
  std::string lastLine;
  std::string branch;  // the folder below the output folder every file lies in
  size_t files;
  // The output folder is made: not for a wrong password, nor for an app type that names no
  // module of the backup.
  bool folderMade = true;
};

// What a not-found app type adds on standard error: the backup's app types, as `list` has them.
constexpr char kAppTypes[] = "应用类型：\ncom.example.app\ncom.example.res\n";

void RunCases(const fs::path& backup, const forge::TempDir& dir,
              const std::vector<ExtractCase>& cases) {
  for (const ExtractCase& c : cases) {
    // Missing parents are made, as the dialog makes them.
    const fs::path out = dir / "outs" / "new parent" / "out 10:30";
    fs::remove_all(dir / "outs");
    std::vector<std::string> args{"extract", backup.string(), c.appType, out.string()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const clitest::CliResult r = RunCli(args, c.env);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), c.lastLine) << c.what;
    // Standard error is no terminal: no status line, and no message for a run that started.
    EXPECT_EQ(r.err, c.lastLine == "备份文件不存在，解压终止！" ? kAppTypes : "") << c.what;
    EXPECT_EQ(r.out.find(kPassword), std::string::npos) << c.what;
    // A wrong password is refused before the output folder is made.
    EXPECT_EQ(fs::is_directory(out), c.folderMade && c.lastLine != "备份密码错误，解压终止！")
        << c.what;
    const auto files = forge::FilesUnder(out);
    EXPECT_EQ(files.size(), c.files) << c.what;
    for (const auto& [path, data] : files) {
      EXPECT_EQ(path.rfind(c.branch + "/", 0), 0u) << c.what << ": " << path;
    }
  }
}

TEST(CliExtract, ClassicEntries) {
  forge::TempDir dir;
  const fs::path backup = WriteClassic(dir);
  forge::WriteDescriptorFile(dir / "password", std::string(kPassword) + "\r\nsecond line\n");
  const std::vector<std::string> file = {"--password-file", (dir / "password").string()};
  RunCases(backup, dir,
           {
               {"main app", "com.example.app", file, {}, 0, "导出完毕，共导出2个文件！",
                "com.example.app", 2},
               {"twin app", "com.example.app_分身", file, {}, 0, "导出完毕，共导出1个文件！",
                "com.example.app_clone", 1},
               {"resource entry", "com.example.res_资源文件", file, {}, 0,
                "导出完毕，共导出0个文件！", "", 0},
               {"module not found", "com.example.none", file, {}, 1,
                "备份文件不存在，解压终止！", "", 0, false},
               {"twin that is not there", "com.example.res_分身", file, {}, 1,
                "备份文件不存在，解压终止！", "", 0},
           });
}

TEST(CliExtract, PasswordSources) {
  forge::TempDir dir;
  const fs::path backup = WriteClassic(dir);
  forge::WriteDescriptorFile(dir / "right", std::string(kPassword) + "\n");
  forge::WriteDescriptorFile(dir / "right-no-break", kPassword);
  forge::WriteDescriptorFile(dir / "wrong", "not it\n");
  const std::string rightEnv = std::string("VANTORIX_PASSWORD=") + kPassword;
  const std::string wrongEnv = "VANTORIX_PASSWORD=not it";
  auto fileFlag = [&](const char* name) {
    return std::vector<std::string>{"--password-file", (dir / name).string()};
  };
  RunCases(backup, dir,
           {
               {"from the environment", "com.example.app", {}, {rightEnv}, 0,
                "导出完毕，共导出2个文件！", "com.example.app", 2},
               {"file without a line break", "com.example.app", fileFlag("right-no-break"), {},
                0, "导出完毕，共导出2个文件！", "com.example.app", 2},
               {"the file before the environment", "com.example.app", fileFlag("right"),
                {wrongEnv}, 0, "导出完毕，共导出2个文件！", "com.example.app", 2},
               {"wrong password from the file", "com.example.app", fileFlag("wrong"), {rightEnv},
                1, "备份密码错误，解压终止！", "", 0},
               {"wrong password from the environment", "com.example.app_分身", {}, {wrongEnv}, 1,
                "备份密码错误，解压终止！", "", 0},
           });
}

TEST(CliExtract, OtgAllowsTenThousandIterationsOnly) {
  forge::TempDir dir;
  const fs::path backup = WriteClassic(dir, 5000);
  const std::string env = std::string("VANTORIX_PASSWORD=") + kPassword;
  RunCases(backup, dir,
           {
               {"phone backup", "com.example.app", {}, {env}, 0, "导出完毕，共导出2个文件！",
                "com.example.app", 2},
               {"OTG backup", "com.example.app", {"--otg"}, {env}, 1, "备份密码错误，解压终止！",
                "", 0},
           });
}

forge::NextModule NextApp(std::optional<int> appIndex, int files) {
  forge::NextModule m;
  m.moduleName = "com.example.next";
  m.appIndex = appIndex;
  for (int i = 0; i < files; ++i) {
    forge::NextListedFile f;
    f.fileName = "f" + std::to_string(i);
    f.path = "data/file" + std::to_string(i) + ".txt";
    f.data = "file " + std::to_string(i);
    m.files.push_back(std::move(f));
  }
  return m;
}

TEST(CliExtract, NextTwinInstances) {
  forge::TempDir dir;
  const fs::path backup = dir / "next backup";
  forge::NextBackupPlan plan;
  plan.keys.password = kPassword;
  plan.modules = {NextApp({}, 2), NextApp(1, 1), NextApp(3, 3)};
  forge::WriteNextBackup(backup, plan);
  const std::string env = std::string("VANTORIX_PASSWORD=") + kPassword;
  struct Case {
    std::vector<std::string> flags;
    const char* lastLine;
    std::vector<std::string> folders;
  };
  const std::string p = "com.example.next";
  const Case cases[] = {
      {{"--twins", "yes"}, "导出完毕，共导出6个文件！", {p, p + "_1", p + "_3"}},
      {{"--twins", "no"}, "导出完毕，共导出2个文件！", {p}},
      // No flag and no terminal to ask on: no.
      {{}, "导出完毕，共导出2个文件！", {p}},
  };
  for (const Case& c : cases) {
    const fs::path out = dir / "out";
    fs::remove_all(out);
    std::vector<std::string> args{"extract", backup.string(), p, out.string()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const clitest::CliResult r = RunCli(args, {env});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), c.lastLine);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(out)) folders.push_back(e.path().filename());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, c.folders);
  }

  // A wrong password shows as a list that does not parse: no success.
  const clitest::CliResult wrong =
      RunCli({"extract", backup.string(), p, (dir / "out2").string(), "--twins", "no"},
             {"VANTORIX_PASSWORD=wrong"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_EQ(LastLine(wrong.out), "备份密码错误，解压终止！");
}

}  // namespace
