#include "app/vantorix_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "app/ansi_qstring.h"
#include "base/printable.h"
#include "core/app_type_list.h"
#include "core/extraction_start.h"
#include "core/extraction_worker.h"
#include "core/run_manifest.h"
#include "extract/output_paths.h"
#include "descriptors/settings.h"
#include "platform/file_system.h"

// The resources live in the static library; naming their initialiser keeps the linker from
// dropping them.
static void InitVantorixResources() { Q_INIT_RESOURCE(vantorix); }

namespace {

// The two texts name the same folder: equal up to trailing separators, or the same entry of
// the file system.
bool SameFolder(const FPath& a, const FPath& b) {
  auto trimmed = [](std::u16string t) {
    while (t.size() > 1 && t.back() == u'/') t.pop_back();
    return t;
  };
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  if (trimmed(a.Text()) == trimmed(b.Text())) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a.Native(), b.Native(), ec) && !ec;
}

// A folder as the file system names it: no character of the text is replaced.
FPath FolderFromText(const QString& text) { return FPath(text.toStdU16String()); }

QString TextFromFolder(const FPath& folder) { return QString::fromStdU16String(folder.Text()); }

// Where a picker for the field's text opens: the folder it names, or its nearest existing
// parent; empty when no part of it exists.
FPath NearestExistingFolder(const QString& text) {
  if (text.isEmpty()) return FPath();
  std::filesystem::path p = FolderFromText(text).Native();
  while (!p.empty()) {
    if (platform::IsDirectory(p)) return FPath::FromAnsi(p.string());
    const std::filesystem::path parent = p.parent_path();
    if (parent == p) break;
    p = parent;
  }
  return FPath();
}

// The one local folder a drag carries, or empty.
QString DraggedFolder(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls()) return QString();
  const QList<QUrl> urls = mime->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return QString();
  QString path = urls.front().toLocalFile();
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return platform::IsDirectory(FolderFromText(path).Native()) ? path : QString();
}

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

CVantorixDlg::CVantorixDlg(QWidget* parent) : QDialog(parent) {
  InitVantorixResources();
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowIcon(QIcon(QStringLiteral(":/vantorix/icon.xpm")));
  setWindowTitle(QStringLiteral("Vantorix v" VANTORIX_VERSION " - Vantorix Project"));
  CreateControls();

  SetLogText(QString::fromUtf8(
      "请选择包含info.xml或.info.json(鸿蒙Next)的备份目录并选择应用类型！\r\n"));
  m_skipVerify->setChecked(true);
  m_decryptOnly->setEnabled(false);
  m_otgBackup->setChecked(false);

  // A folder dropped on a field fills it, whatever text it holds: the window takes every drop.
  setAcceptDrops(true);
  m_backupEdit->setAcceptDrops(false);
  m_outputEdit->setAcceptDrops(false);

  const DialogSettings remembered = LoadDialogSettings();
  m_backupEdit->setText(Utf8(remembered.backupFolder));
  m_outputEdit->setText(Utf8(remembered.outputFolder));
  m_otgBackup->setChecked(remembered.otgBackup);
  m_restorePending = !remembered.backupFolder.empty();

  m_appType->installEventFilter(this);

  connect(m_backupEdit, &QLineEdit::textChanged, this, &CVantorixDlg::OnBackupFolderChanged);
  connect(m_browseBackup, &QPushButton::clicked, this, &CVantorixDlg::OnBrowseBackup);
  connect(m_browseOutput, &QPushButton::clicked, this, &CVantorixDlg::OnBrowseOutput);
  connect(m_extract, &QPushButton::clicked, this, &CVantorixDlg::OnExtract);
  connect(m_stop, &QPushButton::clicked, this, &CVantorixDlg::OnStop);
  connect(m_openFolder, &QPushButton::clicked, this, &CVantorixDlg::OnOpenFolder);
  m_progressTimer = new QTimer(this);
  m_progressTimer->setInterval(kProgressUpdateMs);
  connect(m_progressTimer, &QTimer::timeout, this, &CVantorixDlg::UpdateProgress);
}

CVantorixDlg::~CVantorixDlg() {
  ++m_startSerial;
  while (m_passwordChecks > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // A worker still refers to this dialog: let it finish, answering its calls meanwhile.
  while (m_runsInProgress > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  JoinEndedThreads();
}

void CVantorixDlg::JoinEndedThreads() {
  if (m_runsInProgress > 0 || m_passwordChecks > 0) return;
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
  m_threads.clear();
}

void CVantorixDlg::SetLogText(const QString& text) {
  m_logText = text;
  m_hintShown = false;
  ShowLogText();
}

void CVantorixDlg::ShowNoBackupHint(bool show) {
  if (m_runsInProgress > 0 || show == m_hintShown) return;
  if (show) {
    const QString before = m_logText;
    SetLogText(QString::fromUtf8("所选目录中没有info.xml或.info.json，不是备份目录！\r\n"));
    m_logBeforeHint = before;
    m_hintShown = true;
  } else {
    SetLogText(m_logBeforeHint);
  }
}

void CVantorixDlg::SaveSettings() const {
  DialogSettings settings;
  settings.backupFolder = m_backupEdit->text().toStdString();
  settings.outputFolder = m_outputEdit->text().toStdString();
  settings.otgBackup = m_otgBackup->isChecked();
  // Remembering is a convenience: a settings file that cannot be written is no reason to stop.
  SaveDialogSettings(settings);
}

void CVantorixDlg::ShowLogText() {
  QString shown = m_logText;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (m_closePending) {
    if (!shown.isEmpty() && !shown.endsWith(QLatin1Char('\n'))) shown += QLatin1Char('\n');
    shown += QString::fromUtf8("正在停止，停止后窗口将自动关闭。");
  }
  m_log->setPlainText(shown);
}

void CVantorixDlg::EnableExtract(bool enabled) { m_extract->setEnabled(enabled); }

void CVantorixDlg::ShowRunUnderWay() {
  m_progress->setValue(0);
  m_progress->setFormat(QStringLiteral("%p%"));
  m_stop->setEnabled(true);
  m_openFolder->setEnabled(false);
  m_runClock.start();
  m_progressTimer->start();
}

std::shared_ptr<HuaweiBackupHandler> CVantorixDlg::CurrentHandler() const {
  std::lock_guard<std::mutex> lock(m_handlerMutex);
  return m_handler;
}

void CVantorixDlg::LoadBackup(const FPath& folder) {
  m_appType->clear();
  m_backupFolder = folder;
  {
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    m_handler.reset();
  }

  AppTypeList list = BuildAppTypeList(folder);
  if (!list.message.empty()) {
    ShowMessage(QStringFromAnsi(list.message), QMessageBox::Warning);
    return;
  }
  if (list.entries.size() > 1) {
    m_appType->addItem(QString::fromUtf8("全部应用"));
    m_appType->setItemData(0, true, kWholeBackupRole);
  }
  const int firstEntry = m_appType->count();
  for (const FString& entry : list.entries) {
    // The entry's own bytes go with it, so the extract command gets the module name exactly as
    // the module table holds it, also where the shown text would not convert back; the shown
    // text has its control bytes escaped.
    m_appType->addItem(QStringFromAnsi(EscapeControlBytes(entry)),
                       QByteArray(entry.data(), entry.size()));
  }
  m_appType->setCurrentIndex(list.selected + firstEntry);
  std::lock_guard<std::mutex> lock(m_handlerMutex);
  m_handler = std::move(list.handler);
}

void CVantorixDlg::OnBackupFolderChanged(const QString& text) {
  const FPath folder = FolderFromText(text);
  const bool holdsBackup = FolderHoldsDescriptor(folder);
  ShowNoBackupHint(!text.isEmpty() && !holdsBackup && platform::IsDirectory(folder.Native()));
  if (!holdsBackup) {
    // The list and the handler follow the text: what the window names is what 解压 unpacks. A
    // run in progress keeps the handler it started with.
    // A folder whose load failed stays the current one, so naming it again repeats no message.
    m_appType->clear();
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (m_handler) m_backupFolder = FPath();
    m_handler.reset();
    return;
  }
  if (SameFolder(folder, m_backupFolder)) return;
  LoadBackup(folder);
}

void CVantorixDlg::OnBrowseBackup() {
  const FPath folder = PickFolder(NearestExistingFolder(m_backupEdit->text()));
  if (folder.empty()) return;
  if (!FolderHoldsDescriptor(folder)) {
    ShowMessage(QString::fromUtf8("请选择包含info.xml或.info.json的备份目录！"),
                QMessageBox::Warning);
    return;
  }
  m_backupEdit->setText(TextFromFolder(folder));
}

void CVantorixDlg::OnBrowseOutput() {
  const FPath folder = PickFolder(NearestExistingFolder(m_outputEdit->text()));
  if (!folder.empty()) m_outputEdit->setText(TextFromFolder(folder));
}

void CVantorixDlg::OnExtract() {
  SetLogText(QString());

  ExtractionRequest request;
  request.handler = CurrentHandler();
  request.password = AnsiFromQString(m_password->text());
  const QString appType = m_appType->currentText();
  const int index = m_appType->currentIndex();
  const QByteArray stored = index >= 0 ? m_appType->itemData(index).toByteArray() : QByteArray();
  const bool whole = index >= 0 && m_appType->itemText(index) == appType &&
                     m_appType->itemData(index, kWholeBackupRole).toBool();
  if (whole) {
    // The start checks are those of the list's first entry; the password is checked by the run.
    const QByteArray first = m_appType->itemData(index + 1).toByteArray();
    request.appType.assign(first.constData(), first.size());
  } else if (index >= 0 && m_appType->itemText(index) == appType && !stored.isEmpty()) {
    request.appType.assign(stored.constData(), stored.size());
  } else {
    request.appType = AnsiFromQString(appType);
  }
  request.outputFolder = AnsiFromQString(m_outputEdit->text());
  request.otgBackup = m_otgBackup->isChecked();

  PreparedExtraction checked = CheckExtractionRequest(request);
  if (checked.refusal != StartRefusal::kNone) {
    ShowRefusal(checked);
    return;
  }
  if (whole) {
    m_otgChosen = request.otgBackup;
    SaveSettings();
    StartWholeRun(request);
    return;
  }
  if (checked.job.resource) {
    StartChecked(request, std::move(checked));
    return;
  }
  // The password trial stretches the password up to four times: off this thread, the button
  // disabled meanwhile. The handler is the job's alone until the trial is back.
  EnableExtract(false);
  ++m_passwordChecks;
  const unsigned serial = m_startSerial;
  auto trial = [this, serial, request = std::move(request),
                checked = std::move(checked)]() mutable {
    checked.job.passwordGate = CheckRequestPassword(request, checked.job);
    QMetaObject::invokeMethod(
        this,
        [this, serial, request = std::move(request), checked = std::move(checked)]() mutable {
          --m_passwordChecks;
          JoinEndedThreads();
          if (serial != m_startSerial) {
            // The window was closed meanwhile: nothing is started.
            checked.job.handler->ForgetSecrets();
            EnableExtract(true);
            return;
          }
          StartChecked(request, std::move(checked));
        },
        Qt::QueuedConnection);
  };
  try {
    m_threads.emplace_back(std::move(trial));
  } catch (const std::system_error&) {
    --m_passwordChecks;
    EnableExtract(true);
    ShowMessage(QString::fromUtf8("无法启动解压线程！"), QMessageBox::Critical);
  }
}

void CVantorixDlg::ShowRefusal(const PreparedExtraction& prepared) {
  if (prepared.refusal == StartRefusal::kNotFound ||
      prepared.refusal == StartRefusal::kWrongPassword) {
    SetLogText(QStringFromAnsi(prepared.message) + QStringLiteral("\r\n"));
    return;
  }
  ShowMessage(QStringFromAnsi(prepared.message), QMessageBox::Warning);
}

void CVantorixDlg::StartChecked(const ExtractionRequest& request, PreparedExtraction checked) {
  PreparedExtraction prepared = FinishExtractionStart(request, std::move(checked));
  if (prepared.refusal != StartRefusal::kNone) {
    EnableExtract(true);
    ShowRefusal(prepared);
    return;
  }
  m_otgChosen = request.otgBackup;
  SaveSettings();

  SetLogText(QString::fromUtf8("开始解压，请耐心等待...\r\n"));
  EnableExtract(false);

  ExtractionJob job = std::move(prepared.job);
  m_control = std::make_shared<RunControl>();
  job.control = m_control;
  ++m_runsInProgress;
  std::function<void(const ExtractionOutcome&)> finished;
  job.frontEnd = MakeFrontEnd(&finished);
  if (m_makeManifest->isChecked() && job.handler) {
    auto manifest = std::make_shared<FileManifest>(RunOutputFolder(job.outputFolder),
                                                   job.handler->m_backupDir);
    job.manifest = manifest;
    // Written on the worker's thread once the run has ended, while the run still holds the
    // output folder and before the dialog hears of its end.
    finished = [this, manifest, inner = std::move(finished), folder = job.outputFolder,
                entry = job.moduleName + (job.twin       ? TwinSuffixAnsi()
                                          : job.resource ? ResourceSuffixAnsi()
                                                         : std::string())](
                   const ExtractionOutcome& outcome) {
      if (outcome.kind == ExtractionOutcome::Kind::kCounted ||
          outcome.kind == ExtractionOutcome::Kind::kStopped) {
        WriteManifest(folder, *manifest, {{entry, outcome.items}},
                      outcome.kind == ExtractionOutcome::Kind::kStopped);
      }
      inner(outcome);
    };
  }

  ShowRunUnderWay();

  std::string error;
  if (!StartExtraction(std::move(job), &error, std::move(finished), &m_threads.emplace_back())) {
    SetLogText(QString());
    EnableExtract(true);
    ShowMessage(error.empty() ? QString::fromUtf8("无法启动解压线程！") : QStringFromAnsi(error),
                QMessageBox::Critical);
  }
}

void CVantorixDlg::done(int result) {
  if (m_runsInProgress > 0) {
    // Asked once: the window closes as soon as the stop has taken effect.
    if (m_closePending) return;
    if (!AskYesNo(QString::fromUtf8("正在解压，是否停止并关闭窗口？"))) return;
    // The run may have ended while the question was open.
    if (m_runsInProgress == 0) {
      SaveSettings();
      QDialog::done(result);
      return;
    }
    OnStop();
    m_closePending = true;
    m_closeResult = result;
    ShowLogText();
    return;
  }
  // A password trial still under way starts nothing once it is back.
  ++m_startSerial;
  SaveSettings();
  QDialog::done(result);
}

void CVantorixDlg::OnStop() {
  if (m_control) m_control->RequestStop();
  m_stop->setEnabled(false);
}

void CVantorixDlg::OnOpenFolder() {
  if (!m_writtenFolder.empty()) OpenFolder(m_writtenFolder);
}

QString CVantorixDlg::ProgressText(int percent, int64_t secondsLeft) {
  QString text = QString::number(percent) + QLatin1Char('%');
  if (secondsLeft < 0) return text;
  const int64_t minutes = secondsLeft / 60;
  const int64_t seconds = secondsLeft % 60;
  text += QStringLiteral("  ");
  text += minutes > 0 ? QString::fromUtf8("剩余约 %1 分 %2 秒").arg(minutes).arg(seconds)
                      : QString::fromUtf8("剩余约 %1 秒").arg(seconds);
  return text;
}

void CVantorixDlg::UpdateProgress() {
  if (!m_control) return;
  const uint64_t total = m_control->TotalBytes();
  const uint64_t read = m_control->BytesRead();
  if (total == 0) return;
  const int value = static_cast<int>(read * kProgressSteps / total);
  // Files read again (a stream cut into slices) never take the bar back.
  if (value > m_progress->value()) m_progress->setValue(value);
  // The time left, from the rate so far, once a few seconds of it are known.
  constexpr int64_t kRateMs = 3000;
  const int64_t elapsed = m_runClock.elapsed();
  int64_t left = -1;
  if (elapsed >= kRateMs && read > 0) {
    left = static_cast<int64_t>(static_cast<double>(total - read) * elapsed / read / 1000.0 + 0.5);
  }
  m_progress->setFormat(ProgressText(m_progress->value() * 100 / kProgressSteps, left));
}

void CVantorixDlg::RunEnded(const ExtractionOutcome& outcome) {
  if (m_runsInProgress > 0) --m_runsInProgress;
  if (m_runsInProgress > 0) return;
  JoinEndedThreads();
  m_progressTimer->stop();
  m_stop->setEnabled(false);
  m_control.reset();
  // A whole run fills the bar; then it idles at 0 until the next one.
  if (outcome.kind == ExtractionOutcome::Kind::kCounted) {
    m_progress->setValue(kProgressSteps);
    m_progress->setFormat(QStringLiteral("%p%"));
    QTimer::singleShot(kFullBarMs, this, [this] {
      if (m_runsInProgress > 0) return;
      m_progress->setValue(0);
      m_progress->setFormat(QString());
    });
  } else {
    m_progress->setValue(0);
    m_progress->setFormat(QString());
  }
  // Files that could not be written are said before the count message: how many, and the first;
  // so are files written under another name, their path taken by another entry of the archive.
  const auto sayFirst = [this, &outcome](RunItem::Kind kind, const char* format) {
    const size_t count = outcome.Count(kind);
    if (count == 0) return;
    for (const RunItem& item : outcome.items) {
      if (item.kind != kind) continue;
      SetLogText(QString::fromUtf8(format)
                     .arg(count)
                     .arg(QString::fromStdU16String(item.path.Text()))
                     .arg(QStringFromAnsi(item.reason)) +
                 m_logText);
      return;
    }
  };
  sayFirst(RunItem::Kind::kFailed, "有%1个文件未能写入，第一个：%2（%3）\r\n");
  sayFirst(RunItem::Kind::kRenamed, "有%1个文件改名写入，第一个：%2（%3）\r\n");
  if (outcome.files > 0 && !outcome.folder.empty()) {
    m_writtenFolder = outcome.folder;
    m_openFolder->setEnabled(true);
  }
  EnableExtract(true);
  if (m_closePending) {
    m_closePending = false;
    ShowLogText();
    SaveSettings();
    QDialog::done(m_closeResult);
  }
}

FPath CVantorixDlg::PickFolder(const FPath& start) {
  const QString folder = QFileDialog::getExistingDirectory(this, QString(), TextFromFolder(start),
                                                           QFileDialog::ShowDirsOnly);
  return FolderFromText(folder);
}

std::unique_ptr<QMessageBox> CVantorixDlg::NewMessageBox(QMessageBox::Icon icon,
                                                         const QString& text,
                                                         QMessageBox::StandardButtons buttons) {
  return std::make_unique<QMessageBox>(icon, windowTitle(), text, buttons, this);
}

void CVantorixDlg::ShowMessage(const QString& text, QMessageBox::Icon icon) {
  NewMessageBox(icon, text, QMessageBox::Ok)->exec();
}

bool CVantorixDlg::OpenFolder(const FPath& folder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(TextFromFolder(folder)));
}

bool CVantorixDlg::AskYesNo(const QString& text) {
  return NewMessageBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No)->exec() ==
         QMessageBox::Yes;
}

void CVantorixDlg::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool plain = event->modifiers() == Qt::NoModifier ||
                     (event->key() == Qt::Key_Enter && event->modifiers() == Qt::KeypadModifier);
  if (enter && plain) {
    // A focused button takes Enter as a press; anywhere else Enter is the extract button's,
    // and it never ends the dialog (a disabled button just leaves it).
    auto* button = qobject_cast<QPushButton*>(focusWidget());
    if (button == nullptr) button = m_extract;
    if (button->isEnabled()) button->click();
    return;
  }
  // Escape: QDialog rejects, which is the close button's way (done).
  QDialog::keyPressEvent(event);
}

bool CVantorixDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_appType && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool plainText = !key->text().isEmpty() && key->text().at(0).isPrint() &&
                           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier |
                                                 Qt::MetaModifier));
    if (plainText) return JumpInList(key->text());
  }
  return QDialog::eventFilter(watched, event);
}

bool CVantorixDlg::JumpInList(const QString& typed) {
  if (!m_listSearchTime.isValid() ||
      m_listSearchTime.elapsed() > QApplication::keyboardInputInterval()) {
    m_listSearch.clear();
  }
  m_listSearchTime.start();
  m_listSearch += typed;
  for (int i = 0; i < m_appType->count(); ++i) {
    if (m_appType->itemText(i).startsWith(m_listSearch, Qt::CaseInsensitive)) {
      m_appType->setCurrentIndex(i);
      break;
    }
  }
  return true;
}

void CVantorixDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!m_restorePending) return;
  m_restorePending = false;
  OnBackupFolderChanged(m_backupEdit->text());
}

void CVantorixDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (!DraggedFolder(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CVantorixDlg::dragMoveEvent(QDragMoveEvent* event) {
  if (!DraggedFolder(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CVantorixDlg::dropEvent(QDropEvent* event) {
  const QString folder = DraggedFolder(event->mimeData());
  if (folder.isEmpty()) return;
  // The output field when dropped on it, the backup field anywhere else; setting the text is
  // what typing it does.
  QWidget* target = childAt(event->position().toPoint());
  const bool onOutput = target != nullptr && (target == m_outputEdit || m_outputEdit->isAncestorOf(target));
  (onOutput ? m_outputEdit : m_backupEdit)->setText(folder);
  event->acceptProposedAction();
}

void CVantorixDlg::WriteManifest(const std::string& outputFolder, const FileManifest& manifest,
                                 const std::vector<ModuleItems>& items, bool stopped) {
  FPath file = RunOutputFolder(outputFolder);
  file.Append(kDialogManifestName);
  std::string error;
  if (WriteRunManifest(file, manifest, items, stopped, &error)) return;
  const QString line = QString::fromUtf8("无法写入清单文件：") + QStringFromAnsi(file.ToAnsi()) +
                       QString::fromUtf8("（") + QStringFromAnsi(error) +
                       QString::fromUtf8("）\r\n");
  QMetaObject::invokeMethod(
      this, [this, line] { SetLogText(LogText() + line); }, Qt::QueuedConnection);
}
