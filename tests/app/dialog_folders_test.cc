// Folders as a desktop user hands them over: remembered from the last session, picked with a
// picker that opens where the field points, dropped from a file manager, or typed; a folder
// that holds no backup says so in the log.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "forge/classic_backup.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"
#include "descriptors/settings.h"
#include "scripted_dialog.h"

namespace {

namespace fs = std::filesystem;
using apptest::F;
using apptest::Q;
using apptest::Remembered;
using apptest::ScriptedDialog;
using apptest::U;
using forge::TarEntry;

const char kStartText[] = "请选择包含info.xml或.info.json(鸿蒙Next)的备份目录并选择应用类型！\r\n";
const char kNoBackup[] = "所选目录中没有info.xml或.info.json，不是备份目录！\r\n";

// A classic backup the list can show (plain files suffice until something is extracted).
fs::path ListedBackup(const fs::path& dir, const std::string& app = "com.example.app") {
  forge::InfoXml info;
  info.modules.push_back({app, std::string(96, 'a'), "c"});
  forge::WriteInfoXml(dir, info);
  forge::WriteDescriptorFile(dir / (app + ".tar"), "tar");
  return dir;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DialogFoldersTest, RememberedInANewDialog) {
  struct Case {
    const char* what;
    void (*finish)(ScriptedDialog& dlg);
  };
  const std::vector<Case> cases = {
      {"closed with Escape", [](ScriptedDialog& dlg) { QTest::keyClick(dlg.BackupBox(), Qt::Key_Escape); }},
      {"closed by the close button", [](ScriptedDialog& dlg) { dlg.close(); }},
      {"a run started and the program killed later",
       [](ScriptedDialog& dlg) {
         ::testing::internal::CaptureStdout();
         dlg.ExtractButton()->click();
         ASSERT_TRUE(dlg.WaitForRunEnd());
         ::testing::internal::GetCapturedStdout();
         // The window is not closed: the run's start is what saved them.
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    forge::ClassicBackup plan;
    plan.keys.password = "secret-pw-123";
    forge::ClassicFile tar;
    tar.payload = forge::ClassicPayload::Tar({TarEntry::File("a.txt", "A")});
    plan.modules.push_back({"com.example.app", forge::ClassicLayout::Tar, {tar}});
    // Names a user may have: blanks at the end, Chinese, a colon.
    const fs::path backup = tmp / "手机 备份: 1 ";
    forge::WriteClassicBackup(backup, plan);
    const fs::path out = tmp / "解压 ";
    {
      ScriptedDialog first;
      first.open();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
      first.BackupBox()->setText(Q(backup));
      first.OutputBox()->setText(Q(out));
      first.PasswordBox()->setText("secret-pw-123");
      first.OtgBackup()->setChecked(true);
      ASSERT_NO_FATAL_FAILURE(c.finish(first));
    }
    // The password is never written down.
    const std::string file = ReadFile(SettingsFilePath());
    EXPECT_EQ(file.find("secret-pw-123"), std::string::npos) << file;

    ScriptedDialog second(Remembered::kKeep);
    EXPECT_EQ(second.BackupBox()->text(), Q(backup));
    EXPECT_EQ(second.OutputBox()->text(), Q(out));
    EXPECT_TRUE(second.OtgBackup()->isChecked());
    EXPECT_EQ(second.PasswordBox()->text(), "");
    // The backup is loaded once the window is there.
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    EXPECT_EQ(second.Entries(), QStringList{"com.example.app"});
    ASSERT_NE(second.CurrentHandler(), nullptr);
    EXPECT_EQ(second.CurrentHandler()->m_backupDir, F(backup));
    EXPECT_TRUE(second.messages.isEmpty()) << second.messages.join('|').toStdString();
  }
}

TEST(DialogFoldersTest, ARememberedFolderThatIsGoneIsOnlyText) {
  forge::TempDir tmp;
  {
    ScriptedDialog first;
    first.BackupBox()->setText(Q(ListedBackup(tmp / "b")));
    first.done(QDialog::Rejected);
  }
  fs::remove_all(tmp / "b");
  ScriptedDialog second(Remembered::kKeep);
  second.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
  EXPECT_EQ(second.BackupBox()->text(), Q(tmp / "b"));
  EXPECT_EQ(second.CurrentHandler(), nullptr);
  EXPECT_EQ(second.AppType()->count(), 0);
  EXPECT_TRUE(second.messages.isEmpty());
  EXPECT_EQ(second.LogText(), U(kStartText));
}

TEST(DialogFoldersTest, PickersOpenAtTheFieldsFolder) {
  forge::TempDir tmp;
  fs::create_directories(tmp / "a" / "b");
  struct Case {
    const char* what;
    QString text;
    FPath start;
  };
  const std::vector<Case> cases = {
      {"an existing folder", Q(tmp / "a" / "b"), F(tmp / "a" / "b")},
      {"a folder still to be made, below an existing one", Q(tmp / "a" / "new" / "x"),
       F(tmp / "a")},
      {"a file's folder", Q(tmp / "a" / "b" / "file.txt"), F(tmp / "a" / "b")},
      {"an empty field", "", FPath()},
      {"a relative name of nothing", "nothing-here-x/y", FPath()},
  };
  std::ofstream(tmp / "a" / "b" / "file.txt") << "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDialog dlg;
    dlg.BackupBox()->setText(c.text);
    dlg.OutputBox()->setText(c.text);
    dlg.findChild<QPushButton*>("browseBackup")->click();
    dlg.findChild<QPushButton*>("browseOutput")->click();
    ASSERT_EQ(dlg.pickerStarts.size(), 2u);
    EXPECT_EQ(dlg.pickerStarts[0], c.start);
    EXPECT_EQ(dlg.pickerStarts[1], c.start);
  }
}

// Drags a list of paths over the dialog and drops them on the point; true when accepted.
bool Drop(ScriptedDialog& dlg, const QList<QUrl>& urls, QWidget* on) {
  QMimeData mime;
  mime.setUrls(urls);
  const QPoint at = on->mapTo(&dlg, on->rect().center());
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&dlg, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&dlg, &drop);
  return drop.isAccepted();
}

TEST(DialogFoldersTest, DroppedFolders) {
  forge::TempDir tmp;
  const fs::path backup = ListedBackup(tmp / "backup");
  const fs::path plain = tmp / "plain";
  fs::create_directories(plain);
  std::ofstream(tmp / "file.txt") << "x";

  ScriptedDialog dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QWidget* log = dlg.findChild<QPlainTextEdit*>("log");
  auto url = [](const fs::path& p) { return QUrl::fromLocalFile(Q(p)); };

  // Refused: a file, two folders, a folder that is not there; nothing changes.
  EXPECT_FALSE(Drop(dlg, {url(tmp / "file.txt")}, dlg.BackupBox()));
  EXPECT_FALSE(Drop(dlg, {url(backup), url(plain)}, dlg.BackupBox()));
  EXPECT_FALSE(Drop(dlg, {url(tmp / "gone")}, dlg.OutputBox()));
  EXPECT_EQ(dlg.BackupBox()->text(), "");
  EXPECT_EQ(dlg.OutputBox()->text(), "");

  // On the output field: that field only.
  EXPECT_TRUE(Drop(dlg, {url(plain)}, dlg.OutputBox()));
  EXPECT_EQ(dlg.OutputBox()->text(), Q(plain));
  EXPECT_EQ(dlg.BackupBox()->text(), "");

  // Elsewhere: the backup field, loaded as if typed.
  EXPECT_TRUE(Drop(dlg, {url(backup)}, log));
  EXPECT_EQ(dlg.BackupBox()->text(), Q(backup));
  EXPECT_EQ(dlg.Entries(), QStringList{"com.example.app"});
  EXPECT_EQ(dlg.OutputBox()->text(), Q(plain));

  // On the backup field, a folder without a backup: the log says so, the list stays.
  EXPECT_TRUE(Drop(dlg, {url(plain.string() + "/")}, dlg.BackupBox()));
  EXPECT_EQ(dlg.BackupBox()->text(), Q(plain));
  EXPECT_EQ(dlg.LogText(), U(kNoBackup));
  EXPECT_TRUE(dlg.messages.isEmpty()) << dlg.messages.join('|').toStdString();
}

TEST(DialogFoldersTest, AFolderWithoutABackupGetsOneLogLine) {
  forge::TempDir tmp;
  const fs::path backup = ListedBackup(tmp / "backup");
  fs::create_directories(tmp / "plain");

  struct Step {
    QString text;
    const char* log;
  };
  const std::vector<Step> steps = {
      {Q(tmp / "plain"), kNoBackup},
      // A name of nothing is no folder: the log is as it was.
      {Q(tmp / "plai"), kStartText},
      {Q(tmp / "plain"), kNoBackup},
      {Q(backup), kStartText},
      {"", kStartText},
  };
  ScriptedDialog dlg;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text.toStdString());
    dlg.BackupBox()->setText(s.text);
    EXPECT_EQ(dlg.LogText(), U(s.log));
    EXPECT_EQ(dlg.findChild<QPlainTextEdit*>("log")->toPlainText(),
              U(s.log).replace("\r\n", "\n"));
  }
  EXPECT_TRUE(dlg.messages.isEmpty());
}

}  // namespace
