// The main dialog with its three user interactions scripted: the folder picker answers the
// folders queued for it, message boxes are recorded instead of shown, and yes/no questions are
// recorded and answered from a queue. Everything else is the real dialog.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <deque>
#include <filesystem>

#include "app/vantorix_dlg.h"
#include "qt_environment.h"

namespace apptest {

inline QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }
inline FPath F(const std::filesystem::path& p) { return FPath(Q(p).toStdU16String()); }
inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

class ScriptedDialog : public CVantorixDlg {
 public:
  std::deque<FPath> pickerAnswers;    // empty: the picker is cancelled
  int pickerCalls = 0;
  QStringList messages;               // every OK message box, in order
  QStringList questions;              // every yes/no question, in order
  std::deque<bool> yesNoAnswers;      // empty: No

  QLineEdit* BackupBox() const { return findChild<QLineEdit*>("backupFolder"); }
  QLineEdit* OutputBox() const { return findChild<QLineEdit*>("outputFolder"); }
  QLineEdit* PasswordBox() const { return findChild<QLineEdit*>("password"); }
  QComboBox* AppType() const { return findChild<QComboBox*>("appType"); }
  QPushButton* ExtractButton() const { return findChild<QPushButton*>("extract"); }
  QCheckBox* OtgBackup() const { return findChild<QCheckBox*>("otgBackup"); }
  QStringList Entries() const {
    QStringList entries;
    for (int i = 0; i < AppType()->count(); ++i) entries << AppType()->itemText(i);
    return entries;
  }

 protected:
  FPath PickFolder() override {
    ++pickerCalls;
    if (pickerAnswers.empty()) return FPath();
    FPath folder = pickerAnswers.front();
    pickerAnswers.pop_front();
    return folder;
  }
  void ShowMessage(const QString& text) override { messages << text; }
  bool AskYesNo(const QString& text) override {
    questions << text;
    if (yesNoAnswers.empty()) return false;
    bool yes = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return yes;
  }
};

}  // namespace apptest
