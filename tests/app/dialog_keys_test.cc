// The keyboard as a desktop user uses it: Enter anywhere in the form starts the extraction the
// way a click on the extract button does, and never closes the window; Escape closes an idle
// window as its close button does. Runs are real ones on a forge-made backup.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "forge/classic_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"
#include "scripted_dialog.h"

namespace {

namespace fs = std::filesystem;
using apptest::Q;
using apptest::ScriptedDialog;
using apptest::U;
using forge::TarEntry;

fs::path SmallBackup(const fs::path& dir) {
  forge::ClassicBackup plan;
  plan.keys.password = "pw";
  forge::ClassicFile tar;
  tar.payload = forge::ClassicPayload::Tar(
      {TarEntry::File("a.txt", "A"), TarEntry::File("sub/b.txt", "B")});
  plan.modules.push_back({"com.example.app", forge::ClassicLayout::Tar, {tar}});
  forge::WriteClassicBackup(dir, plan);
  return dir;
}

TEST(DialogKeysTest, EnterInAnyFieldStartsTheRun) {
  struct Case {
    const char* focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* password;
    QString log;       // at the end
    QString message;   // the message box shown, if any
  };
  const QString done = U("导出完毕，共导出2个文件！\r\n");
  const std::vector<Case> cases = {
      {"backupFolder", Qt::Key_Return, Qt::NoModifier, "pw", done, {}},
      {"outputFolder", Qt::Key_Return, Qt::NoModifier, "pw", done, {}},
      {"password", Qt::Key_Enter, Qt::KeypadModifier, "pw", done, {}},
      {"appType", Qt::Key_Return, Qt::NoModifier, "pw", done, {}},
      // The same checks as a click, with the same message; the window stays.
      {"password", Qt::Key_Return, Qt::NoModifier, "", "", U("密码不能为空！")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + " " + std::to_string(c.key) + " '" + c.password + "'");
    forge::TempDir tmp;
    const fs::path backup = SmallBackup(tmp / "backup");
    ScriptedDialog dlg;
    QSignalSpy finished(&dlg, &QDialog::finished);
    dlg.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.BackupBox()->setText(Q(backup));
    dlg.PasswordBox()->setText(c.password);
    dlg.OutputBox()->setText(Q(tmp / "out"));

    QWidget* target = dlg.findChild<QWidget*>(c.focus);
    ASSERT_NE(target, nullptr);
    target->setFocus();
    ::testing::internal::CaptureStdout();
    QTest::keyClick(target, c.key, c.modifiers);
    ASSERT_TRUE(dlg.WaitForRunEnd());
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(dlg.LogText(), c.log);
    EXPECT_EQ(dlg.messages, c.message.isEmpty() ? QStringList() : QStringList{c.message});
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(finished.count(), 0);
    if (c.message.isEmpty()) {
      EXPECT_EQ(forge::FilesUnder(tmp / "out"),
                (std::map<std::string, std::string>{
                    {"com.example.app/com.example.app/a.txt", "A"},
                    {"com.example.app/com.example.app/sub/b.txt", "B"}}));
    } else {
      EXPECT_FALSE(fs::exists(tmp / "out"));
    }
  }
}

TEST(DialogKeysTest, EnterNeverClosesEscapeClosesAnIdleWindow) {
  struct Case {
    const char* focus;
    Qt::Key key;
    bool closes;
    int pickerCalls;
  };
  const std::vector<Case> cases = {
      {"backupFolder", Qt::Key_Escape, true, 0},
      {"appType", Qt::Key_Escape, true, 0},
      // Nothing filled in: Enter presses the extract button, which refuses.
      {"backupFolder", Qt::Key_Return, false, 0},
      {"log", Qt::Key_Enter, false, 0},
      // A focused button takes Enter as its own press.
      {"browseOutput", Qt::Key_Return, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + " " + std::to_string(c.key));
    ScriptedDialog dlg;
    QSignalSpy finished(&dlg, &QDialog::finished);
    dlg.open();
    QWidget* target = dlg.findChild<QWidget*>(c.focus);
    ASSERT_NE(target, nullptr);
    target->setFocus();
    QTest::keyClick(target, c.key);
    EXPECT_EQ(dlg.isVisible(), !c.closes);
    EXPECT_EQ(finished.count(), c.closes ? 1 : 0);
    if (c.closes) {
      EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    EXPECT_EQ(dlg.pickerCalls, c.pickerCalls);
    if (!c.closes && c.pickerCalls == 0) {
      EXPECT_EQ(dlg.messages, QStringList{U("请先打开备份目录！")});
    }
  }
}

}  // namespace
