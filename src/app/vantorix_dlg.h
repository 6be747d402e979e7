// CVantorixDlg: the main dialog. It collects the backup folder, the app type, the password and
// the output folder, checks them when the extract button is pressed and starts an extraction on
// a worker thread. It owns the handler of the backup folder shown; a run keeps the handler it
// started with, so naming another folder meanwhile is safe.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fpath.h"
#include "base/run_control.h"
#include "core/extraction_job.h"
#include "core/extraction_start.h"
#include "core/extraction_worker.h"
#include "core/huawei_backup_handler.h"
#include "core/run_manifest.h"

class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QShowEvent;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

class CVantorixDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CVantorixDlg(QWidget* parent = nullptr);
  ~CVantorixDlg() override;

  // Replaces the whole log text; "\r\n" line ends are shown as line breaks.
  void SetLogText(const QString& text);
  // The log text as last set (line ends as given).
  QString LogText() const { return m_logText; }
  void EnableExtract(bool enabled);

  // Safe from any thread.
  std::shared_ptr<HuaweiBackupHandler> CurrentHandler() const;
  // The OTG choice of the last start.
  bool OtgBackup() const { return m_otgChosen.load(); }

  const FPath& CurrentBackupFolder() const { return m_backupFolder; }
  // Runs started and not yet ended (their job still alive).
  int RunsInProgress() const { return m_runsInProgress; }
  // A press of the extract button whose password trial is not back yet: no run has started.
  bool PasswordTrialPending() const { return m_passwordChecks > 0; }

  // Builds a handler for the folder and fills the app-type list.
  void LoadBackup(const FPath& folder);

  void OnBackupFolderChanged(const QString& text);
  void OnBrowseBackup();
  void OnBrowseOutput();
  void OnExtract();
  // Asks the run under way to stop after the file being written.
  void OnStop();
  // Shows the folder the last run wrote into in the desktop's file manager.
  void OnOpenFolder();

  // Marks the app-type list's first entry "全部应用" (the whole backup in one run).
  static constexpr int kWholeBackupRole = Qt::UserRole + 1;

  // The progress bar's scale: its value runs from 0 to this at the end of a run.
  static constexpr int kProgressSteps = 1000;
  static constexpr int kProgressUpdateMs = 250;
  // How long a whole run's full bar stays before the bar idles at 0.
  static constexpr int kFullBarMs = 3000;
  // The bar's text during a run: its share and, once a few seconds of rate are known, the
  // time left ("剩余约 M 分 S 秒").
  static QString ProgressText(int percent, int64_t secondsLeft);

  // Ends the dialog, or, while a run is under way, says so in the log box and ends it once the
  // last run has ended. The folders and the OTG choice are remembered when it ends.
  void done(int result) override;

  // A message box of this window: its title, the icon given, the buttons given.
  std::unique_ptr<QMessageBox> NewMessageBox(QMessageBox::Icon icon, const QString& text,
                                             QMessageBox::StandardButtons buttons);

 protected:
  // The folder picker, opened at `start` (empty: wherever the platform likes); an empty path
  // when cancelled.
  virtual FPath PickFolder(const FPath& start);
  // A message box with an OK button.
  virtual void ShowMessage(const QString& text, QMessageBox::Icon icon);
  // A message box with Yes and No buttons; true for Yes.
  virtual bool AskYesNo(const QString& text);
  // Opens the folder in the desktop's file manager; false when none took it.
  virtual bool OpenFolder(const FPath& folder);

  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class RunToken;

  void CreateControls();
  void ShowLogText();
  // The log line about a folder text that names a folder without a backup: shown while it
  // does, the log as it was afterwards. Only between runs.
  void ShowNoBackupHint(bool show);
  void SaveSettings() const;
  // Type-ahead in the closed list: the typed text, gathered while keys come in quick
  // succession, selects the first entry that starts with it.
  bool JumpInList(const QString& typed);
  // The five operations the worker calls, each delivered to this thread.
  // `finished` gets the callback that hands the run's outcome back.
  ExtractionFrontEnd MakeFrontEnd(std::function<void(const ExtractionOutcome&)>* finished);
  void RunEnded(const ExtractionOutcome& outcome);
  // Runs every entry of the list after "全部应用" into the output folder, the request having
  // passed the start checks; the run tries the password before it makes the folder
  // (vantorix_dlg_whole_run.cc).
  void StartWholeRun(const ExtractionRequest& request);
  // Writes the run's manifest as the output folder's vantorix-manifest.csv; a failure is added
  // to the log. Callable from any thread.
  void WriteManifest(const std::string& outputFolder, const FileManifest& manifest,
                     const std::vector<ModuleItems>& items, bool stopped);
  // A refused start: the ends the worker would report in the log box, the rest in a box.
  void ShowRefusal(const PreparedExtraction& prepared);
  // Makes the output folder of a checked start (its password tried) and starts the run.
  void StartChecked(const ExtractionRequest& request, PreparedExtraction checked);
  // Reads the run's progress into the bar.
  void UpdateProgress();
  // An empty bar that counts, Stop on, the folder button off, the run clock and the bar's timer
  // started.
  void ShowRunUnderWay();
  // Joins the threads of the runs and password trials, once none is left in progress: each has
  // handed over its end and only lets go of what it held (OpenSSL's state for the thread among
  // it), so nothing of theirs outlives the window.
  void JoinEndedThreads();

  QPlainTextEdit* m_log = nullptr;
  QLineEdit* m_backupEdit = nullptr;
  QLineEdit* m_outputEdit = nullptr;
  QComboBox* m_appType = nullptr;
  QLineEdit* m_password = nullptr;
  QCheckBox* m_decryptOnly = nullptr;
  QPushButton* m_extract = nullptr;
  QCheckBox* m_otgBackup = nullptr;
  QCheckBox* m_skipVerify = nullptr;
  // "生成清单": the run writes vantorix-manifest.csv into the output folder.
  QCheckBox* m_makeManifest = nullptr;
  QPushButton* m_browseBackup = nullptr;
  QPushButton* m_browseOutput = nullptr;
  QPushButton* m_stop = nullptr;
  QPushButton* m_openFolder = nullptr;
  QProgressBar* m_progress = nullptr;
  QTimer* m_progressTimer = nullptr;

  mutable std::mutex m_handlerMutex;
  std::shared_ptr<HuaweiBackupHandler> m_handler;
  std::atomic<bool> m_otgChosen{false};
  FPath m_backupFolder;

  QString m_logText;
  QString m_listSearch;
  QElapsedTimer m_listSearchTime;
  bool m_hintShown = false;
  QString m_logBeforeHint;
  // The remembered backup folder is loaded once the window is shown, so that a message of
  // loading it has a window to belong to.
  bool m_restorePending = false;
  int m_runsInProgress = 0;
  int m_passwordChecks = 0;   // password trials under way on another thread
  unsigned m_startSerial = 0;  // moves on when the window closes: a trial then starts nothing
  std::shared_ptr<RunControl> m_control;  // of the run under way
  std::vector<std::thread> m_threads;     // of the runs and trials started, until joined
  QElapsedTimer m_runClock;               // since the run under way started
  FPath m_writtenFolder;                  // where the last run that wrote files wrote them
  bool m_closePending = false;
  int m_closeResult = 0;
};
