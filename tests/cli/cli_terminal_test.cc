// vantorix-cli on a terminal: the password prompt with echo off and the terminal put back on
// every way out, the status line on standard error.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cli_process.h"
#include "forge/classic_backup.h"
#include "forge/descriptor_writer.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A backup the list accepts; the run stops before it would read the module's data.
void WriteListedBackup(const fs::path& dir) {
  // One module is listed with one stored file to match it. The file's content is plain text, which
  // is enough for the two tests that end at the password prompt.
  forge::InfoXml info;
  info.modules.push_back({"com.example.app", std::string(96, '0'), ""});
  forge::WriteInfoXml(dir, info);
  forge::WriteDescriptorFile(dir / "com.example.app.tar", "stored data");
}

// Ctrl-C in the middle of a password: the process must end by the signal itself, with echo
// restored, the typed half not shown and no output folder made.
TEST(CliTerminal, InterruptedPromptGivesTheTerminalBack) {
  forge::TempDir dir;
  WriteListedBackup(dir / "backup");
  clitest::PtySession session(
      {"extract", (dir / "backup").string(), "com.example.app", (dir / "out").string()});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.EchoOn());
  // The child runs at its own pace, so the echo state means something only once the prompt has
  // appeared.
  ASSERT_TRUE(session.WaitFor("备份密码：")) << session.transcript();
  EXPECT_FALSE(session.EchoOn());
  session.Type("half");
  // The terminal itself turns byte 0x03 into SIGINT, so this also needs the prompt to leave signal
  // keys switched on while echo is off.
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
  // A bare newline is a complete but empty answer. It ends with exit code 2 and a message, not
  // with a second prompt.
  session.Type("\n");
  const clitest::CliResult r = session.Finish();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(session.EchoOn());
  EXPECT_NE(r.err.find("密码不能为空！"), std::string::npos) << r.err;
}

TEST(CliTerminal, PromptedPasswordAndTheStatusLine) {
  forge::TempDir dir;
  forge::ClassicBackup backup;
  backup.keys.password = "typed secret";
  forge::ClassicFile file;
  file.payload = forge::ClassicPayload::Tar({forge::TarEntry::File("a.txt", "A")});
  backup.modules.push_back({"com.example.app", forge::ClassicLayout::Tar, {file}});
  forge::WriteClassicBackup(dir / "backup", backup);

  clitest::PtySession session(
      {"extract", (dir / "backup").string(), "com.example.app", (dir / "out").string()});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.WaitFor("备份密码："));
  EXPECT_FALSE(session.EchoOn());
  session.Type("typed secret\n");
  const clitest::CliResult r = session.Finish();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(session.EchoOn());
  EXPECT_EQ(clitest::LastLine(r.out), "导出完毕，共导出1个文件！");
  // Both streams are searched, because an echoed password could turn up in either capture.
  EXPECT_EQ(r.err.find("typed secret"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("typed secret"), std::string::npos) << r.out;
  // The start message drawn in place, and the line cleared before the final message.
  const size_t start = r.err.find("\r开始解压，请耐心等待...\x1b[K");
  EXPECT_NE(start, std::string::npos) << r.err;
  // The search starts one past the start message and needs the carriage return directly before the
  // erase sequence, so the start message cannot match itself. If that message was not found, npos
  // + 1 wraps to 0 and the whole text is searched.
  EXPECT_NE(r.err.find("\r\x1b[K", start + 1), std::string::npos) << r.err;
  // The final message belongs to standard output alone; the status line must not repeat it.
  EXPECT_EQ(r.err.find("导出完毕"), std::string::npos) << r.err;
}

TEST(CliTerminal, TwinQuestionOnTheTerminal) {
  forge::TempDir dir;
  forge::NextBackupPlan plan;
  plan.keys.password = "pw";
  // Two modules share one name and differ in appIndex. Each holds one file, so the final count
  // tells whether the twin was extracted: 2 with it, 1 without.
  for (std::optional<int> index : {std::optional<int>(), std::optional<int>(2)}) {
    forge::NextModule m;
    m.moduleName = "com.example.next";
    m.appIndex = index;
    forge::NextListedFile f;
    f.fileName = "f";
    f.path = "a.txt";
    f.data = "A";
    m.files.push_back(f);
    plan.modules.push_back(m);
  }
  forge::WriteNextBackup(dir / "backup", plan);

  // An empty answer counts as no, matching the capital N in the prompt.
  const std::pair<const char*, const char*> answers[] = {
      {"y\n", "导出完毕，共导出2个文件！"},
      {"\n", "导出完毕，共导出1个文件！"},
  };
  for (const auto& [answer, lastLine] : answers) {
    // The second round must not find the first round's files. In the first round the folder does
    // not exist yet, which remove_all accepts.
    fs::remove_all(dir / "out");
    clitest::PtySession session(
        {"extract", (dir / "backup").string(), "com.example.next", (dir / "out").string()},
        {"VANTORIX_PASSWORD=pw"});
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.WaitFor("检测到应用分身数据，是否解压？ [y/N] ")) << session.transcript();
    session.Type(answer);
    const clitest::CliResult r = session.Finish();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(clitest::LastLine(r.out), lastLine);
  }
}

}  // namespace
