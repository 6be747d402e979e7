// vantorix-cli on a terminal: the password prompt with echo off and the terminal put back on
// every way out, the status line on standard error.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

#include "cli_process.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A backup the list accepts; the run stops before it would read the module's data.
void WriteListedBackup(const fs::path& dir) {
  forge::InfoXml info;
  info.modules.push_back({"com.example.app", std::string(96, '0'), ""});
  forge::WriteInfoXml(dir, info);
  forge::WriteDescriptorFile(dir / "com.example.app.tar", "stored data");
}

TEST(CliTerminal, InterruptedPromptGivesTheTerminalBack) {
  forge::TempDir dir;
  WriteListedBackup(dir / "backup");
  clitest::PtySession session(
      {"extract", (dir / "backup").string(), "com.example.app", (dir / "out").string()});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.EchoOn());
  ASSERT_TRUE(session.WaitFor("备份密码：")) << session.transcript();
  EXPECT_FALSE(session.EchoOn());
  session.Type("half");
  session.Type("\x03");  // Ctrl-C
  const clitest::CliResult r = session.Finish();
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  EXPECT_TRUE(session.EchoOn());
  EXPECT_EQ(r.err.find("half"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(CliTerminal, PromptWithoutInputEndsWithTheEmptyPasswordMessage) {
  forge::TempDir dir;
  WriteListedBackup(dir / "backup");
  clitest::PtySession session(
      {"extract", (dir / "backup").string(), "com.example.app", (dir / "out").string()});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.WaitFor("备份密码："));
  session.Type("\n");
  const clitest::CliResult r = session.Finish();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(session.EchoOn());
  EXPECT_NE(r.err.find("密码不能为空！"), std::string::npos) << r.err;
}

}  // namespace
