#include "app/vantorix_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "app/ansi_qstring.h"
#include "core/app_type_list.h"
#include "core/extraction_start.h"
#include "core/extraction_worker.h"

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

}  // namespace

CVantorixDlg::CVantorixDlg(QWidget* parent) : QDialog(parent) {
  InitVantorixResources();
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(QIcon(QStringLiteral(":/vantorix/icon.xpm")));
  setWindowTitle(QStringLiteral("Vantorix v" VANTORIX_VERSION " - Vantorix Project"));
  CreateControls();

  SetLogText(QString::fromUtf8(
      "请选择包含info.xml或.info.json(鸿蒙Next)的备份目录并选择应用类型！\r\n"));
  m_skipVerify->setChecked(true);
  m_decryptOnly->setEnabled(false);
  m_otgBackup->setChecked(false);

  connect(m_backupEdit, &QLineEdit::textChanged, this, &CVantorixDlg::OnBackupFolderChanged);
  connect(m_browseBackup, &QPushButton::clicked, this, &CVantorixDlg::OnBrowseBackup);
  connect(m_browseOutput, &QPushButton::clicked, this, &CVantorixDlg::OnBrowseOutput);
  connect(m_extract, &QPushButton::clicked, this, &CVantorixDlg::OnExtract);
}

CVantorixDlg::~CVantorixDlg() {
  // A worker still refers to this dialog: let it finish, answering its calls meanwhile.
  while (m_runsInProgress > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void CVantorixDlg::SetLogText(const QString& text) {
  m_logText = text;
  ShowLogText();
}

void CVantorixDlg::ShowLogText() {
  QString shown = m_logText;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (m_closePending) {
    if (!shown.isEmpty() && !shown.endsWith(QLatin1Char('\n'))) shown += QLatin1Char('\n');
    shown += QString::fromUtf8("正在解压，解压完成后窗口将自动关闭。");
  }
  m_log->setPlainText(shown);
}

void CVantorixDlg::EnableExtract(bool enabled) { m_extract->setEnabled(enabled); }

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
    ShowMessage(QStringFromAnsi(list.message));
    return;
  }
  for (const FString& entry : list.entries) {
    // The entry's own bytes go with it, so the extract command gets the module name exactly as
    // the module table holds it, also where the shown text would not convert back.
    m_appType->addItem(QStringFromAnsi(entry), QByteArray(entry.data(), entry.size()));
  }
  m_appType->setCurrentIndex(list.selected);
  std::lock_guard<std::mutex> lock(m_handlerMutex);
  m_handler = std::move(list.handler);
}

void CVantorixDlg::OnBackupFolderChanged(const QString& text) {
  if (text.isEmpty()) return;
  const FPath folder = FolderFromText(text);
  if (SameFolder(folder, m_backupFolder)) return;
  if (FolderHoldsDescriptor(folder)) LoadBackup(folder);
}

void CVantorixDlg::OnBrowseBackup() {
  const FPath folder = PickFolder();
  if (folder.empty()) return;
  if (!FolderHoldsDescriptor(folder)) {
    ShowMessage(QString::fromUtf8("请选择包含info.xml或.info.json的备份目录！"));
    return;
  }
  m_backupEdit->setText(TextFromFolder(folder));
}

void CVantorixDlg::OnBrowseOutput() {
  const FPath folder = PickFolder();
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
  if (index >= 0 && m_appType->itemText(index) == appType && !stored.isEmpty()) {
    request.appType.assign(stored.constData(), stored.size());
  } else {
    request.appType = AnsiFromQString(appType);
  }
  request.outputFolder = AnsiFromQString(m_outputEdit->text());

  PreparedExtraction prepared = PrepareExtraction(request);
  if (prepared.refusal != StartRefusal::kNone) {
    ShowMessage(QStringFromAnsi(prepared.message));
    return;
  }
  m_otgChosen = m_otgBackup->isChecked();

  SetLogText(QString::fromUtf8("开始解压，请耐心等待...\r\n"));
  EnableExtract(false);

  ExtractionJob job = std::move(prepared.job);
  ++m_runsInProgress;
  job.frontEnd = MakeFrontEnd();

  std::string error;
  if (!StartExtraction(std::move(job), &error)) {
    SetLogText(QString());
    EnableExtract(true);
    ShowMessage(error.empty() ? QString::fromUtf8("无法启动解压线程！") : QStringFromAnsi(error));
  }
}

void CVantorixDlg::done(int result) {
  if (m_runsInProgress > 0) {
    m_closePending = true;
    m_closeResult = result;
    ShowLogText();
    return;
  }
  QDialog::done(result);
}

void CVantorixDlg::RunEnded() {
  if (m_runsInProgress > 0) --m_runsInProgress;
  if (m_runsInProgress > 0) return;
  EnableExtract(true);
  if (m_closePending) {
    m_closePending = false;
    ShowLogText();
    QDialog::done(m_closeResult);
  }
}

FPath CVantorixDlg::PickFolder() {
  const QString folder = QFileDialog::getExistingDirectory(nullptr, QString(), QString(),
                                                           QFileDialog::ShowDirsOnly);
  return FolderFromText(folder);
}

void CVantorixDlg::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text,
                  QMessageBox::Ok, this);
  box.exec();
}

bool CVantorixDlg::AskYesNo(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text,
                  QMessageBox::Yes | QMessageBox::No, this);
  return box.exec() == QMessageBox::Yes;
}

void CVantorixDlg::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool plain = event->modifiers() == Qt::NoModifier ||
                     (event->key() == Qt::Key_Enter && event->modifiers() == Qt::KeypadModifier);
  if (enter && plain) {
    // The dialog has no default button: Enter presses the focused button, and anywhere else
    // it ends the dialog.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      if (button->isEnabled()) button->click();
      return;
    }
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
