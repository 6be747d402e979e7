// Qt's own texts follow the user's language, and message boxes belong to the window: its title
// and an icon that says what kind of message it is.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "app/vantorix_app.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"
#include "scripted_dialog.h"

namespace {

namespace fs = std::filesystem;
using apptest::Q;
using apptest::ScriptedDialog;
using apptest::U;

CVantorixApp* App() { return qobject_cast<CVantorixApp*>(QCoreApplication::instance()); }

// The standard buttons' texts as a message box of the dialog shows them.
QStringList ButtonTexts(ScriptedDialog& dlg) {
  auto box = dlg.NewMessageBox(QMessageBox::Question, "?", QMessageBox::Yes | QMessageBox::No);
  return {box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text()};
}

TEST(DialogLanguageTest, QtTextsFollowTheLocale) {
  ASSERT_NE(App(), nullptr);
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!QFile::exists(QDir(dir).filePath("qtbase_zh_CN.qm"))) {
    GTEST_SKIP() << "Qt's translations are not installed in " << dir.toStdString()
                 << " (Debian package qt6-translations-l10n)";
  }
  ScriptedDialog dlg;
  ASSERT_TRUE(App()->InstallQtTranslations(QLocale(QLocale::Chinese, QLocale::China)));
  const QStringList chinese = ButtonTexts(dlg);
  EXPECT_TRUE(chinese[0].contains(U("是"))) << chinese[0].toStdString();
  EXPECT_TRUE(chinese[1].contains(U("否"))) << chinese[1].toStdString();

  // An English desktop has no translation: Qt's own English comes back.
  EXPECT_FALSE(App()->InstallQtTranslations(QLocale(QLocale::English, QLocale::UnitedStates)));
  const QStringList english = ButtonTexts(dlg);
  EXPECT_EQ(QString(english[0]).remove('&'), "Yes");
  EXPECT_EQ(QString(english[1]).remove('&'), "No");
}

TEST(DialogLanguageTest, MessageBoxesCarryTheTitleAndAnIcon) {
  ScriptedDialog dlg;
  auto box = dlg.NewMessageBox(QMessageBox::Warning, U("类型未选择！"), QMessageBox::Ok);
  EXPECT_EQ(box->windowTitle(), dlg.windowTitle());
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_FALSE(box->iconPixmap().isNull());
  EXPECT_EQ(box->text(), U("类型未选择！"));
  EXPECT_EQ(box->parent(), &dlg);

  // The dialog's messages: what the user got wrong is a warning.
  forge::TempDir tmp;
  forge::InfoXml info;
  info.modules.push_back({"com.a", std::string(96, 'a'), "c"});
  forge::WriteInfoXml(tmp / "nodata", info);
  dlg.BackupBox()->setText(Q(tmp / "nodata"));
  dlg.ExtractButton()->click();
  EXPECT_EQ(dlg.messages, (QStringList{U("未发现可解析的数据文件！"), U("请先打开备份目录！")}));
  EXPECT_EQ(dlg.messageIcons,
            (std::vector<QMessageBox::Icon>{QMessageBox::Warning, QMessageBox::Warning}));
}

}  // namespace
