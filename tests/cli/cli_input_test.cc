// vantorix-cli refusing its input: each check of the extract command with its message and exit
// code, in the dialog's order, and the usage errors of the command line itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_process.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

constexpr char kNoSource[] =
    "没有终端可以询问密码：请用 --password-file FILE 或环境变量 VANTORIX_PASSWORD 给出备份密码。";

namespace fs = std::filesystem;
using clitest::RunCli;

// A classic backup whose one module has data the list can find (its contents do not matter
// before the run starts).
void WriteListedBackup(const fs::path& dir) {
  forge::InfoXml info;
  info.modules.push_back({"com.example.app", std::string(96, '0'), ""});
  forge::WriteInfoXml(dir, info);
  forge::WriteDescriptorFile(dir / "com.example.app.tar", "stored data");
}

struct InputCase {
  const char* what;
  std::vector<std::string> args;  // $B backup, $E empty folder, $X broken, $N no data, $O out
  std::vector<std::string> env;
  int exitCode;
  std::string message;  // the whole of standard error, without its line break
};

TEST(CliInput, ChecksInTheDialogsOrder) {
  forge::TempDir dir;
  const fs::path backup = dir / "backup";
  WriteListedBackup(backup);
  fs::create_directories(dir / "empty");
  forge::WriteDescriptorFile(dir / "broken" / "info.xml", "<info.xml><row");
  forge::InfoXml noData;
  noData.modules.push_back({"com.example.app", std::string(96, '0'), ""});
  forge::WriteInfoXml(dir / "nodata", noData);
  forge::WriteDescriptorFile(dir / "emptyline", "\nsecret\n");
  const std::string pw = "VANTORIX_PASSWORD=secret";

  const std::vector<InputCase> cases = {
      {"no backup folder", {"extract", "", "com.example.app", "$O"}, {pw}, 2,
       "请先打开备份目录！"},
      {"folder without descriptor", {"extract", "$E", "com.example.app", "$O"}, {pw}, 2,
       "请选择包含info.xml或.info.json的备份目录！"},
      {"missing folder", {"extract", "$E/none", "com.example.app", "$O"}, {pw}, 2,
       "请选择包含info.xml或.info.json的备份目录！"},
      {"descriptor before password", {"extract", "$E", "", ""}, {}, 2,
       "请选择包含info.xml或.info.json的备份目录！"},
      {"descriptor that does not parse", {"extract", "$X", "com.example.app", "$O"}, {pw}, 1,
       "配置文件解析失败！"},
      {"no module data", {"extract", "$N", "com.example.app", "$O"}, {pw}, 1,
       "未发现可解析的数据文件！"},
      // No terminal to ask on: the message says where a password can come from.
      {"no password anywhere", {"extract", "$B", "com.example.app", "$O"}, {}, 2, kNoSource},
      {"empty environment variable", {"extract", "$B", "com.example.app", "$O"},
       {"VANTORIX_PASSWORD="}, 2, kNoSource},
      {"password file with an empty first line",
       {"extract", "$B", "com.example.app", "$O", "--password-file", "$D/emptyline"}, {pw}, 2,
       "密码不能为空！"},
      {"password before app type", {"extract", "$B", "", "$O"}, {}, 2, kNoSource},
      {"no app type", {"extract", "$B", "", "$O"}, {pw}, 2, "类型未选择！"},
      {"app type before output", {"extract", "$B", "", ""}, {pw}, 2, "类型未选择！"},
      {"no output folder", {"extract", "$B", "com.example.app", ""}, {pw}, 2, "请选择导出目录！"},
      {"unreadable password file",
       {"extract", "$B", "com.example.app", "$O", "--password-file", "$D/none"}, {pw}, 2,
       "无法读取密码文件：$D/none"},
  };
  for (const InputCase& c : cases) {
    auto expand = [&](std::string s) {
      const std::pair<const char*, fs::path> vars[] = {
          {"$B", backup}, {"$E", dir / "empty"}, {"$X", dir / "broken"},
          {"$N", dir / "nodata"}, {"$O", dir / "out"}, {"$D", dir.path()}};
      for (const auto& [key, value] : vars) {
        for (size_t at; (at = s.find(key)) != std::string::npos;) {
          s.replace(at, 2, value.string());
        }
      }
      return s;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a));
    const clitest::CliResult r = RunCli(args, c.env);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(r.err, expand(c.message) + "\n") << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    // Nothing is created before every check has passed.
    EXPECT_FALSE(fs::exists(dir / "out")) << c.what;
  }
}

TEST(CliInput, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"unpack", "a"},
      {"list"},
      {"extract", "a", "b"},
      {"extract", "a", "b", "c", "--twins", "maybe"},
      {"extract", "a", "b", "c", "--password"},
      {"list", "a", "b"},
  };
  for (const auto& args : cases) {
    const clitest::CliResult r = RunCli(args);
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    EXPECT_EQ(r.exitCode, 2) << shown;
    EXPECT_NE(r.err, "") << shown;
  }
}

TEST(CliInput, VersionAndHelp) {
  const clitest::CliResult version = RunCli({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "vantorix-cli 4.14 (file version 1.0.4.14)\n");

  const clitest::CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("list"), std::string::npos);
  EXPECT_NE(help.out.find("extract"), std::string::npos);

  const clitest::CliResult extractHelp = RunCli({"extract", "--help"});
  EXPECT_EQ(extractHelp.exitCode, 0);
  for (const char* option : {"--otg", "--twins", "--password-file", "OUTPUT_DIR"}) {
    EXPECT_NE(extractHelp.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
