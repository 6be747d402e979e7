// The worker's five operations on the dialog. The worker runs on its own thread, so every call
// that touches a control is delivered to the dialog's thread: text and button state queued, the
// yes/no question blocking until it is answered.
#include <QMetaObject>
#include <QThread>

#include "app/ansi_qstring.h"
#include "app/vantorix_dlg.h"

// Lives as long as any copy of a run's operations and its end callback: when the worker has
// released its job and handed over the run's outcome, the dialog learns that the run has ended
// and how.
class CVantorixDlg::RunToken {
 public:
  explicit RunToken(CVantorixDlg* dialog) : m_dialog(dialog) {}
  ~RunToken() {
    CVantorixDlg* dialog = m_dialog;
    QMetaObject::invokeMethod(
        dialog, [dialog, outcome = std::move(m_outcome)] { dialog->RunEnded(outcome); },
        Qt::QueuedConnection);
  }
  RunToken(const RunToken&) = delete;
  RunToken& operator=(const RunToken&) = delete;

  CVantorixDlg* Dialog() const { return m_dialog; }
  // On the worker's thread, before the last copy goes.
  void SetOutcome(const ExtractionOutcome& outcome) { m_outcome = outcome; }

 private:
  CVantorixDlg* m_dialog;
  ExtractionOutcome m_outcome;
};

ExtractionFrontEnd CVantorixDlg::MakeFrontEnd(
    std::function<void(const ExtractionOutcome&)>* finished) {
  auto token = std::make_shared<RunToken>(this);
  *finished = [token](const ExtractionOutcome& outcome) { token->SetOutcome(outcome); };
  ExtractionFrontEnd frontEnd;
  frontEnd.currentHandler = [token] { return token->Dialog()->CurrentHandler(); };
  frontEnd.otgBackup = [token] { return token->Dialog()->OtgBackup(); };
  frontEnd.setStatusText = [token](const std::string& text) {
    CVantorixDlg* dialog = token->Dialog();
    QString shown = QStringFromAnsi(text);
    QMetaObject::invokeMethod(
        dialog, [dialog, shown = std::move(shown)] { dialog->SetLogText(shown); },
        Qt::QueuedConnection);
  };
  frontEnd.enableStart = [token](bool enabled) {
    CVantorixDlg* dialog = token->Dialog();
    QMetaObject::invokeMethod(
        dialog, [dialog, enabled] { dialog->EnableExtract(enabled); }, Qt::QueuedConnection);
  };
  frontEnd.askYesNo = [token](const std::string& question) {
    CVantorixDlg* dialog = token->Dialog();
    const QString text = QStringFromAnsi(question);
    if (QThread::currentThread() == dialog->thread()) return dialog->AskYesNo(text);
    bool yes = false;
    QMetaObject::invokeMethod(
        dialog, [dialog, &text, &yes] { yes = dialog->AskYesNo(text); },
        Qt::BlockingQueuedConnection);
    return yes;
  };
  return frontEnd;
}
