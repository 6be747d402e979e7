/*
 * Checks the main dialog outside a run: its units and layout, how a backup folder typed or picked
 * fills the list, and the checks that turn a press of 解压 away. The tests drive a real dialog
 * through ScriptedDialog, which records messages and feeds the folder picker from a queue. The
 * backups are descriptors beside dummy tar files, enough to load a list and a handler. Naming a
 * folder takes effect within the call, so results are read at once; the exception is an output
 * folder refused after the password trial, which runs on another thread and needs the event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/dialog_units.h"
#include "base/codepage.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"
#include "scripted_dialog.h"

namespace {

namespace fs = std::filesystem;
using apptest::F;
using apptest::Q;
using apptest::ScriptedDialog;
using apptest::U;

// A classic backup whose apps have single tar files (plain files suffice for the list).
// `twins` get a twin file as well.
fs::path MakeBackup(const fs::path& dir, const std::vector<std::string>& apps,
                    const std::vector<std::string>& twins = {}) {
  forge::InfoXml info;
  for (const std::string& app : apps) {
    info.modules.push_back({app, std::string(96, 'a'), "c"});
    forge::WriteDescriptorFile(dir / (app + ".tar"), "tar");
  }
  // A twin has no row of its own in info.xml: its file name alone makes the list show
  // com.tencent.mm_分身 for it.
  for (const std::string& app : twins) {
    forge::WriteDescriptorFile(dir / (app + "#TwinApp.tar"), "tar");
  }
  forge::WriteInfoXml(dir, info);
  return dir;
}

// Takes a copy, so the dialog's list stays as it is. Tests that compare through it leave the order
// open; TheListIsSortedAndTypingJumpsInIt checks that.
QStringList Sorted(QStringList list) {
  list.sort();
  return list;
}

TEST(DialogUnitsTest, EdgesAreScaledAndRoundedOnTheirOwn) {
  const DialogUnits du{6, 12};
  EXPECT_EQ(du.Map(0, 0, 322, 158), QRect(0, 0, 483, 237));
  // 11*6/4 = 16.5 -> 17 and 54*6/4 = 81: the width is what lies between the rounded edges.
  EXPECT_EQ(du.Map(11, 10, 43, 8), QRect(17, 15, 64, 12));
  // 7 * 2 / 4 = 3.5 gives 4 and the right edge is 7 * 4 / 4 = 7, so the width is 3; vertically 15
  // * 4 / 8 = 7.5 gives 8, and the bottom edge at 15 leaves a height of 7. Rounding the sizes
  // themselves would give 4 and 8.
  const DialogUnits odd{7, 15};
  EXPECT_EQ(du.Map(1, 1, 1, 1), QRect(2, 2, 1, 1));
  EXPECT_EQ(odd.Map(2, 4, 2, 4), QRect(4, 8, 3, 7));
}

TEST(DialogLayoutTest, ControlsTextsAndPositions) {
  ScriptedDialog dlg;
  // The expected places below are in dialog units and mapped with the dialog's own font, so the
  // expected pixels follow whatever font the machine has.
  const DialogUnits du = DialogUnits::ForFont(dlg.font());
  ASSERT_GT(du.baseX, 0);
  ASSERT_GT(du.baseY, 0);

  struct Control {
    const char* name;
    const char* text;  // null for controls without a text
    int x, y, w, h;
    bool visible;
  };
  const std::vector<Control> controls = {
      {"backupFolderLabel", "备份目录", 11, 10, 43, 8, true},
      {"outputFolderLabel", "解压目录", 11, 31, 43, 8, true},
      {"backupFolder", nullptr, 56, 8, 220, 12, true},
      {"outputFolder", nullptr, 56, 29, 219, 12, true},
      {"browseBackup", "...", 284, 7, 27, 14, true},
      {"browseOutput", "...", 284, 28, 27, 14, true},
      {"appTypeLabel", "应用类型", 11, 50, 44, 8, true},
      {"passwordLabel", "备份密码", 189, 51, 38, 8, true},
      {"password", nullptr, 224, 49, 85, 12, true},
      {"openFolder", "打开目录", 11, 74, 78, 28, true},
      {"extract", "解  压", 94, 74, 128, 28, true},
      {"stop", "停止", 227, 74, 40, 28, true},
      {"decryptOnly", "仅解密", 213, 75, 49, 10, false},
      {"otgBackup", "OTG备份", 262, 75, 49, 10, false},
      {"skipVerify", "跳过校验", 213, 90, 49, 10, false},
      {"makeManifest", "生成清单", 272, 83, 44, 10, true},
      {"log", nullptr, 9, 112, 301, 30, true},
      {"progress", nullptr, 9, 144, 301, 9, true},
  };
  const QFontMetrics metrics(dlg.font());
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    QWidget* w = dlg.findChild<QWidget*>(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), du.Map(c.x, c.y, c.w, c.h));
    // The dialog is not shown in this test, so isVisible() would be false for every control;
    // isVisibleTo() asks whether it would appear along with its parent.
    EXPECT_EQ(w->isVisibleTo(&dlg), c.visible);
    if (!c.text) continue;
    QString text = w->property("text").toString();
    EXPECT_EQ(text, U(c.text));
    // Every character has a glyph in the dialog's font (else the user sees boxes).
    for (QChar ch : text) EXPECT_TRUE(metrics.inFont(ch)) << static_cast<int>(ch.unicode());
  }

  // The drop-down list keeps its closed height; position and width follow the template.
  QRect combo = dlg.AppType()->geometry();
  // The template's height of 194 covers the dropped-down list as well, so the closed box is
  // compared for its place and width and must be lower.
  QRect expected = du.Map(56, 49, 113, 194);
  EXPECT_EQ(combo.topLeft(), expected.topLeft());
  EXPECT_EQ(combo.width(), expected.width());
  EXPECT_LT(combo.height(), expected.height());
  EXPECT_FALSE(dlg.AppType()->isEditable());

  EXPECT_EQ(dlg.size(), du.Map(0, 0, 322, 158).size());
  // The template's size is the least the window can have, not the most.
  EXPECT_EQ(dlg.minimumSizeHint(), dlg.size());
  EXPECT_GT(dlg.maximumWidth(), dlg.width());
  EXPECT_GT(dlg.maximumHeight(), dlg.height());
  EXPECT_TRUE(dlg.ExtractButton()->isDefault());
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Vantorix v4.14 - Vantorix Project"));
  EXPECT_FALSE(dlg.windowIcon().isNull());
  EXPECT_FALSE(dlg.windowIcon().pixmap(32, 32).isNull());
  EXPECT_EQ(dlg.PasswordBox()->echoMode(), QLineEdit::Password);

  auto* log = dlg.findChild<QPlainTextEdit*>("log");
  EXPECT_TRUE(log->isReadOnly());
  EXPECT_EQ(log->maximumBlockCount(), 0);
  EXPECT_EQ(log->toPlainText(),
            U("请选择包含info.xml或.info.json(鸿蒙Next)的备份目录并选择应用类型！\n"));

  auto* decryptOnly = dlg.findChild<QCheckBox*>("decryptOnly");
  auto* skipVerify = dlg.findChild<QCheckBox*>("skipVerify");
  // These check boxes start out hidden, so until something shows them their presets hold.
  EXPECT_FALSE(decryptOnly->isEnabled());
  EXPECT_TRUE(skipVerify->isChecked());
  EXPECT_FALSE(dlg.OtgBackup()->isChecked());
  EXPECT_TRUE(dlg.OtgBackup()->isEnabled());

  // Between runs: nothing to stop, nothing written to open, the bar at 0.
  EXPECT_FALSE(dlg.findChild<QPushButton*>("stop")->isEnabled());
  EXPECT_FALSE(dlg.findChild<QPushButton*>("openFolder")->isEnabled());
  EXPECT_EQ(dlg.findChild<QProgressBar*>("progress")->value(), 0);
}

TEST(DialogBackupFolderTest, TypingLoadsOnceTheTextNamesABackup) {
  forge::TempDir tmp;
  // A name the file system allows and the dialog must not rewrite.
  const fs::path backup = MakeBackup(tmp / "backup 10:30", {"com.a", "com.tencent.mm"},
                                     {"com.tencent.mm"});
  ScriptedDialog dlg;
  dlg.show();

  // The keys arrive one by one, so the box passes through every shorter path, the existing
  // temporary folder among them. None of those may raise a message; the load comes when the whole
  // name stands.
  QTest::keyClicks(dlg.BackupBox(), Q(backup));
  EXPECT_TRUE(dlg.messages.isEmpty()) << dlg.messages.join('|').toStdString();
  EXPECT_EQ(Sorted(dlg.Entries()),
            Sorted({U("全部应用"), "com.a", "com.tencent.mm", U("com.tencent.mm_分身")}));
  EXPECT_EQ(dlg.AppType()->currentText(), "com.tencent.mm");
  // Holding this pointer keeps the first handler alive, so the one loaded later can't get the same
  // address and the comparison of the two further down means something.
  const std::shared_ptr<HuaweiBackupHandler> loaded = dlg.CurrentHandler();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->m_backupDir, F(backup));
  EXPECT_EQ(dlg.CurrentBackupFolder(), F(backup));

  // Text that names no backup drops the list and the handler: 解压 then asks for a backup.
  QTest::keyClicks(dlg.BackupBox(), "/sub");
  EXPECT_EQ(dlg.CurrentHandler(), nullptr);
  EXPECT_EQ(dlg.Entries().size(), 0);
  dlg.PasswordBox()->setText("pw");
  dlg.OutputBox()->setText(Q(tmp / "out"));
  dlg.ExtractButton()->click();
  EXPECT_EQ(dlg.messages, QStringList{U("请先打开备份目录！")});
  EXPECT_FALSE(fs::exists(tmp / "out"));

  // Back to the folder: loaded again, with a handler of its own.
  dlg.BackupBox()->setText(Q(backup));
  ASSERT_NE(dlg.CurrentHandler(), nullptr);
  EXPECT_NE(dlg.CurrentHandler(), loaded);
  EXPECT_EQ(dlg.Entries().size(), 4);
  EXPECT_EQ(dlg.messages.size(), 1);
  // Emptied: no list either.
  dlg.BackupBox()->clear();
  EXPECT_EQ(dlg.CurrentHandler(), nullptr);
  EXPECT_EQ(dlg.Entries().size(), 0);
}

TEST(DialogBackupFolderTest, AnotherBackupReplacesListAndHandler) {
  forge::TempDir tmp;
  const fs::path first = MakeBackup(tmp / "first", {"com.a", "com.b"});
  const fs::path second = MakeBackup(tmp / "second", {"com.c", "com.tencent.wechat", "com.d"});
  ScriptedDialog dlg;
  dlg.BackupBox()->setText(Q(first));
  const auto firstHandler = dlg.CurrentHandler();
  ASSERT_NE(firstHandler, nullptr);

  dlg.BackupBox()->setText(Q(second));
  EXPECT_EQ(Sorted(dlg.Entries()), Sorted({U("全部应用"), "com.c", "com.d", "com.tencent.wechat"}));
  // The WeChat app is selected although com.c comes before it in the list.
  EXPECT_EQ(dlg.AppType()->currentText(), "com.tencent.wechat");
  ASSERT_NE(dlg.CurrentHandler(), nullptr);
  EXPECT_NE(dlg.CurrentHandler(), firstHandler);
  EXPECT_EQ(dlg.CurrentHandler()->m_backupDir, F(second));
  // Nothing else holds the first handler: it was released with the change.
  EXPECT_EQ(firstHandler.use_count(), 1);
  EXPECT_TRUE(dlg.messages.isEmpty());
}

TEST(DialogBackupFolderTest, TheListIsSortedAndTypingJumpsInIt) {
  forge::TempDir tmp;
  const fs::path backup =
      MakeBackup(tmp / "b", {"org.zeta", "com.tencent.mm", "com.beta.two", "com.alpha", "com.beta"},
                 {"com.tencent.mm"});
  ScriptedDialog dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  dlg.BackupBox()->setText(Q(backup));
  EXPECT_EQ(dlg.Entries(), (QStringList{U("全部应用"), "com.alpha", "com.beta", "com.beta.two", "com.tencent.mm",
                                        U("com.tencent.mm_分身"), "org.zeta"}));
  EXPECT_EQ(dlg.AppType()->currentText(), "com.tencent.mm");

  struct Jump {
    const char* typed;
    const char* current;
  };
  // Each typed after a pause, so the list starts a new search.
  const std::vector<Jump> jumps = {
      {"org", "org.zeta"}, {"com.b", "com.beta"}, {"com.beta.", "com.beta.two"}, {"c", "com.alpha"}};
  dlg.AppType()->setFocus();
  for (const Jump& j : jumps) {
    SCOPED_TRACE(j.typed);
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    // Each string goes to the first entry that begins with it: com.b stops at com.beta, and
    // com.beta. needs the entry after it. The last one moves up the list: c gives com.alpha,
    // though com.tencent.mm is the next match below com.beta.two.
    QTest::keyClicks(dlg.AppType(), j.typed);
    EXPECT_EQ(dlg.AppType()->currentText(), j.current);
  }
}

TEST(DialogBackupFolderTest, LoadFailuresShowTheirMessageOnce) {
  struct Case {
    const char* what;
    void (*lay)(const fs::path& dir);
    const char* message;
  };
  const std::vector<Case> cases = {
      {"descriptor that does not parse",
       [](const fs::path& d) { forge::WriteDescriptorFile(d / "info.xml", "<info.xml><row"); },
       "配置文件解析失败！"},
      {"NEXT descriptor that does not parse",
       [](const fs::path& d) { forge::WriteDescriptorFile(d / ".info.json", "{\"a\":"); },
       "配置文件解析失败！"},
      {"modules without data",
       [](const fs::path& d) {
         // com.a is in the descriptor but has no file beside it, so parsing succeeds and the
         // search for data comes up empty.
         forge::InfoXml info;
         info.modules = {{"com.a", std::string(96, 'a'), "c"}};
         forge::WriteInfoXml(d, info);
       },
       "未发现可解析的数据文件！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    // A good backup is loaded first, so the failure has a list and a handler to drop.
    const fs::path good = MakeBackup(tmp / "good", {"com.a"});
    const fs::path bad = tmp / "bad";
    fs::create_directories(bad);
    c.lay(bad);

    ScriptedDialog dlg;
    dlg.BackupBox()->setText(Q(good));
    ASSERT_NE(dlg.CurrentHandler(), nullptr);
    ::testing::internal::CaptureStdout();
    dlg.BackupBox()->setText(Q(bad));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(dlg.messages, QStringList{U(c.message)});
    EXPECT_EQ(dlg.CurrentHandler(), nullptr);
    EXPECT_EQ(dlg.AppType()->count(), 0);

    // The failed folder counts as the current one: typing it again does nothing.
    QTest::keyClick(dlg.BackupBox(), Qt::Key_Backspace);
    // With the d of bad taken off and typed again, the box names the same folder as before; a
    // second load would add a second message.
    QTest::keyClicks(dlg.BackupBox(), Q(bad).right(1));
    EXPECT_EQ(dlg.messages.size(), 1);

    dlg.PasswordBox()->setText("pw");
    dlg.OutputBox()->setText(Q(tmp / "out"));
    dlg.ExtractButton()->click();
    EXPECT_EQ(dlg.messages.last(), U("请先打开备份目录！"));
  }
}

TEST(DialogPickerTest, BrowseBackupAndOutputFolders) {
  forge::TempDir tmp;
  const fs::path backup = MakeBackup(tmp / "picked: 1", {"com.a"});
  const fs::path plain = tmp / "plain";
  fs::create_directories(plain);
  const fs::path output = tmp / "out put\\x";  // a backslash is a plain character here

  ScriptedDialog dlg;
  // Names no backup, so it loads nothing and shows whether a cancelled or refused pick leaves the
  // box alone.
  dlg.BackupBox()->setText("typed");
  auto* browseBackup = dlg.findChild<QPushButton*>("browseBackup");
  auto* browseOutput = dlg.findChild<QPushButton*>("browseOutput");

  browseBackup->click();  // cancelled
  EXPECT_EQ(dlg.BackupBox()->text(), "typed");
  EXPECT_TRUE(dlg.messages.isEmpty());

  // An answer is used up by one picker, so the queue is filled again before each click that is not
  // meant as a cancel.
  dlg.pickerAnswers = {F(plain)};
  browseBackup->click();
  // Typing a folder without a descriptor is silent, but picking one is an error: the message comes
  // up and the box keeps its text.
  EXPECT_EQ(dlg.messages, QStringList{U("请选择包含info.xml或.info.json的备份目录！")});
  EXPECT_EQ(dlg.BackupBox()->text(), "typed");
  EXPECT_EQ(dlg.CurrentHandler(), nullptr);

  dlg.pickerAnswers = {F(backup)};
  browseBackup->click();
  EXPECT_EQ(dlg.BackupBox()->text(), Q(backup));
  // With one app there is no entry for the whole backup in front of it.
  EXPECT_EQ(dlg.Entries(), QStringList{"com.a"});
  ASSERT_NE(dlg.CurrentHandler(), nullptr);
  EXPECT_EQ(dlg.messages.size(), 1);

  dlg.OutputBox()->setText("kept");
  browseOutput->click();  // cancelled
  EXPECT_EQ(dlg.OutputBox()->text(), "kept");
  dlg.pickerAnswers = {F(output)};
  browseOutput->click();
  // The folder does not exist yet: an output folder is taken as picked, without a message.
  EXPECT_EQ(dlg.OutputBox()->text(), Q(output));
  EXPECT_EQ(dlg.messages.size(), 1);
}

// Texts follow GBK here, as on a Chinese system.
class DialogExtractChecksTest : public ::testing::Test {
 protected:
  // The password bytes compared below depend on the code page: 密码 is stored as four bytes in GBK
  // and would be six in UTF-8.
  void SetUp() override { PinAnsiCodePage("GBK"); }
  void TearDown() override { PinAnsiCodePage(""); }
};

// The checks run in the order backup, password, app type, output folder and stop at the first
// failure: with nothing filled in, one message about the backup appears.
TEST_F(DialogExtractChecksTest, EachCheckInItsOrder) {
  struct Case {
    const char* what;
    bool backup;
    const char* password;
    bool appType;
    bool output;
    const char* message;
    const char* storedGbk;  // the handler's password afterwards; null: no handler or none
  };
  // The GBK bytes and the digit of 密码1 are separate literals because a hex escape takes in all hex
  // digits after it: \xEB1 would be read as one value.
  const std::vector<Case> cases = {
      {"nothing filled in", false, "", false, false, "请先打开备份目录！", nullptr},
      {"no backup, all else filled in", false, "pw", true, true, "请先打开备份目录！", nullptr},
      {"no password", true, "", true, true, "密码不能为空！", ""},
      {"no app type", true, "密码1", false, true, "类型未选择！", "\xC3\xDC\xC2\xEB" "1"},
      {"no output folder", true, "pw", true, false, "请选择导出目录！", "pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    const fs::path out = tmp / "out";
    ScriptedDialog dlg;
    if (c.backup) dlg.BackupBox()->setText(Q(MakeBackup(tmp / "b", {"com.a"})));
    dlg.PasswordBox()->setText(U(c.password));
    // Loading selects an app by itself, so the selection has to be cleared, and after the load.
    if (!c.appType) dlg.AppType()->setCurrentIndex(-1);
    if (c.output) dlg.OutputBox()->setText(Q(out));

    dlg.ExtractButton()->click();
    EXPECT_EQ(dlg.messages, QStringList{U(c.message)});
    EXPECT_EQ(dlg.LogText(), "");
    EXPECT_TRUE(dlg.ExtractButton()->isEnabled());
    EXPECT_EQ(dlg.RunsInProgress(), 0);
    EXPECT_FALSE(fs::exists(out));
    // Null goes with the cases without a backup, where there is no handler to look into.
    if (c.storedGbk) {
      // The password is stored, in GBK bytes, before the later checks.
      EXPECT_EQ(dlg.CurrentHandler()->m_password, c.storedGbk);
    }
  }
}

// The output folder the dialog names is checked in the core before anything is made: inside the
// backup it is refused with a message box, one that takes no file with the system's reason.
TEST_F(DialogExtractChecksTest, OutputFoldersTheRunMayNotWriteInto) {
  struct Case {
    const char* what;
    std::string out;      // below the temporary folder
    const char* message;  // the message box's text, or its beginning
    // False where the text goes on with the folder and the system's reason, whose wording the test
    // leaves open.
    bool exact;
  };
  const std::vector<Case> cases = {
      {"the backup folder", "b", "解压目录不能位于备份目录中！", true},
      {"inside the backup, still to be made", "b/x/y", "解压目录不能位于备份目录中！", true},
      {"a regular file", "file", "无法写入解压目录：", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    const fs::path backup = MakeBackup(tmp / "b", {"com.a"});
    std::ofstream(tmp / "file") << "x";
    // Taken once the backup and the file are laid, so any later difference comes from the dialog.
    // Its settings file lies outside this folder and does not count.
    const forge::TreeSnapshot before = forge::SnapshotTree(tmp.path());
    ScriptedDialog dlg;
    dlg.BackupBox()->setText(Q(backup));
    dlg.PasswordBox()->setText("pw");
    dlg.OutputBox()->setText(Q(tmp / c.out));
    dlg.ExtractButton()->click();
    // A folder that takes no file is found once the password has been tried, off this thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.ExtractButton()->isEnabled(); },
                                apptest::kRunTimeoutMs));
    ASSERT_EQ(dlg.messages.size(), 1);
    if (c.exact) {
      EXPECT_EQ(dlg.messages.front(), U(c.message));
    } else {
      EXPECT_TRUE(dlg.messages.front().startsWith(U(c.message) + Q(tmp / c.out)))
          << dlg.messages.front().toStdString();
    }
    EXPECT_EQ(dlg.RunsInProgress(), 0);
    EXPECT_TRUE(dlg.ExtractButton()->isEnabled());
    // Covers the whole temporary folder, so neither b/x nor a trial file in the backup may be left
    // behind.
    EXPECT_EQ(forge::DescribeChanges(before, forge::SnapshotTree(tmp.path())), "");
  }
}

}  // namespace
