// The main dialog with its three user interactions scripted: the folder picker answers the
// folders queued for it, message boxes are recorded instead of shown, and yes/no questions are
// recorded and answered from a queue. Everything else is the real dialog. Each one starts
// without remembered folders unless asked to keep them.
//
// A question keeps the worker that asked it waiting, as the real message box does: `whileAsked`
// runs while the question is open, before it is answered, so a test can act in the middle of a
// run at a point it knows.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>

#include <deque>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "app/vantorix_dlg.h"
#include "descriptors/settings.h"
#include "qt_environment.h"

namespace apptest {

inline QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }
inline FPath F(const std::filesystem::path& p) { return FPath(Q(p).toStdU16String()); }
inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// A whole run ends well within this, also in a sanitizer build on a busy machine.
constexpr int kRunTimeoutMs = 120000;

// Types the text into an emptied box: ASCII key by key, the rest committed by an input method,
// the way Chinese text reaches a box.
inline void Type(QLineEdit* box, const QString& text) {
  box->clear();
  for (QChar ch : text) {
    if (ch.unicode() < 0x80) {
      QTest::keyClick(box, ch.toLatin1());
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(QString(ch));
      QCoreApplication::sendEvent(box, &commit);
    }
  }
  ASSERT_EQ(box->text(), text);
}

// Removes the settings file before the dialog is made (a base class is made first).
struct SettingsChoice {
  explicit SettingsChoice(bool keep) {
    if (keep) return;
    std::error_code ec;
    std::filesystem::remove(SettingsFilePath(), ec);
  }
};

enum class Remembered { kForget, kKeep };

class ScriptedDialog : private SettingsChoice, public CVantorixDlg {
 public:
  explicit ScriptedDialog(Remembered remembered = Remembered::kForget)
      : SettingsChoice(remembered == Remembered::kKeep) {}

  std::deque<FPath> pickerAnswers;  // empty: the picker is cancelled
  int pickerCalls = 0;
  std::vector<FPath> pickerStarts;   // where each picker opened
  QStringList messages;              // every OK message box, in order
  std::vector<QMessageBox::Icon> messageIcons;
  QStringList questions;             // every yes/no question, in order
  std::deque<bool> yesNoAnswers;     // empty: No
  std::function<void()> whileAsked;  // runs with the question open
  std::vector<FPath> openedFolders;  // every folder handed to the file manager

  // A run still under way may ask its question: the hooks above must outlive it.
  ~ScriptedDialog() override {
    while (RunsInProgress() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

  QLineEdit* BackupBox() const { return findChild<QLineEdit*>("backupFolder"); }
  QLineEdit* OutputBox() const { return findChild<QLineEdit*>("outputFolder"); }
  QLineEdit* PasswordBox() const { return findChild<QLineEdit*>("password"); }
  QComboBox* AppType() const { return findChild<QComboBox*>("appType"); }
  QPushButton* ExtractButton() const { return findChild<QPushButton*>("extract"); }
  QCheckBox* OtgBackup() const { return findChild<QCheckBox*>("otgBackup"); }
  // Waits, answering the worker's calls, until no run is left and the button is back.
  bool WaitForRunEnd() {
    return QTest::qWaitFor([&] { return RunsInProgress() == 0 && ExtractButton()->isEnabled(); },
                           kRunTimeoutMs);
  }
  // Waits, answering the worker's calls, until the password trial of the last press is back:
  // the run has started, or the start was refused.
  bool WaitForStart() {
    return QTest::qWaitFor([&] { return !PasswordTrialPending(); }, kRunTimeoutMs);
  }
  QStringList Entries() const {
    QStringList entries;
    for (int i = 0; i < AppType()->count(); ++i) entries << AppType()->itemText(i);
    return entries;
  }

 protected:
  FPath PickFolder(const FPath& start) override {
    ++pickerCalls;
    pickerStarts.push_back(start);
    if (pickerAnswers.empty()) return FPath();
    FPath folder = pickerAnswers.front();
    pickerAnswers.pop_front();
    return folder;
  }
  void ShowMessage(const QString& text, QMessageBox::Icon icon) override {
    messages << text;
    messageIcons.push_back(icon);
  }
  bool OpenFolder(const FPath& folder) override {
    openedFolders.push_back(folder);
    return true;
  }
  bool AskYesNo(const QString& text) override {
    questions << text;
    if (whileAsked) whileAsked();
    if (yesNoAnswers.empty()) return false;
    bool yes = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return yes;
  }
};

}  // namespace apptest
