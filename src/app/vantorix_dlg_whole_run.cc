// "全部应用": the whole backup in one run, from the dialog. The entries run on a thread of their
// own (RunWholeBackup runs several side by side); each entry's end is one log line, in list
// order, and the total follows. The bar reads the whole run's control, whose total is the sum
// of the entries' stored bytes.
#include <QCheckBox>
#include <QComboBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/ansi_qstring.h"
#include "app/vantorix_dlg.h"
#include "base/codepage.h"
#include "base/printable.h"
#include "core/extraction_start.h"
#include "core/whole_backup.h"
#include "extract/output_paths.h"
#include "platform/folder_lock.h"

namespace {

QString CountText(uint64_t files) { return QString::number(static_cast<qulonglong>(files)); }

}  // namespace

void CVantorixDlg::StartWholeRun(const ExtractionRequest& start) {
  const std::shared_ptr<HuaweiBackupHandler> handler = start.handler;
  std::vector<FString> entries;
  bool askedTwins = false;
  bool twins = false;
  for (int i = 0; i < m_appType->count(); ++i) {
    if (m_appType->itemData(i, kWholeBackupRole).toBool()) continue;
    const QByteArray stored = m_appType->itemData(i).toByteArray();
    FString entry(std::string(stored.constData(), stored.size()));
    // One question for the whole run covers every twin instance of a NEXT app.
    if (IsNextTwinInstance(*handler, entry)) {
      if (!askedTwins) {
        twins = AskYesNo(QString::fromUtf8("检测到应用分身数据，是否解压？"));
        askedTwins = true;
      }
      if (!twins) continue;
    }
    entries.push_back(std::move(entry));
  }

  WholeBackupRequest request;
  request.backupDir = handler->m_backupDir;
  request.entries = std::move(entries);
  request.password = FString(start.password);
  request.outputFolder = start.outputFolder;
  request.otgBackup = m_otgChosen.load();
  m_control = std::make_shared<RunControl>();
  request.control = m_control;
  if (m_makeManifest->isChecked()) {
    request.manifest =
        std::make_shared<FileManifest>(RunOutputFolder(request.outputFolder), handler->m_backupDir);
  }

  SetLogText(QString::fromUtf8("开始解压，请耐心等待...\r\n"));
  EnableExtract(false);
  ++m_runsInProgress;
  ShowRunUnderWay();

  // Every call back reaches the dialog queued, in the order made; RunEnded comes last, and the
  // dialog lives until it has run.
  auto post = [this](std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
  };
  auto body = [this, post, start, request = std::move(request)]() mutable {
    // Held for the whole run: its entries run side by side, so none takes the folder itself.
    platform::FolderLock lock;
    QString unusable;
    request.beforeFirstWrite = [&] {
      // Made only once the password has passed, as for a single run.
      const PreparedExtraction made = FinishExtractionStart(start, PreparedExtraction());
      if (made.refusal != StartRefusal::kNone) {
        unusable = QStringFromAnsi(made.message);
        return false;
      }
      lock.Acquire(RunOutputFolder(request.outputFolder).Native(), true, [&] {
        post([this] {
          SetLogText(LogText() + QString::fromUtf8("另一次解压正在使用该导出目录，等待其结束...\r\n"));
        });
      });
      // A folder that takes no lock file takes no files either; the entries say so by their count.
      return true;
    };
    const WholeBackupResult result = RunWholeBackup(request, [&](const WholeBackupModule& m) {
      QString line = QStringFromAnsi(EscapeControlBytes(m.entry)) + QString::fromUtf8("：") +
                     QStringFromAnsi(m.finalText) + QStringLiteral("\r\n");
      // The bar takes in what the entry read before its line is shown, so it never lags behind
      // the entries the log says have ended.
      post([this, line = std::move(line)] {
        UpdateProgress();
        SetLogText(LogText() + line);
      });
    });

    if (request.manifest && !result.refused && !result.wrongPassword) {
      std::vector<ModuleItems> items;
      for (const WholeBackupModule& m : result.modules) items.push_back({m.entry, m.outcome.items});
      WriteManifest(request.outputFolder, *request.manifest, items, result.stopped);
    }
    ExtractionOutcome outcome;
    outcome.files = result.files;
    if (result.files > 0) outcome.folder = RunOutputFolder(request.outputFolder);
    for (const WholeBackupModule& m : result.modules) {
      outcome.items.insert(outcome.items.end(), m.outcome.items.begin(), m.outcome.items.end());
    }
    QString last;
    bool replace = false;
    if (result.refused) {
      outcome.kind = ExtractionOutcome::Kind::kNotFound;
      replace = true;
      post([this, unusable] { ShowMessage(unusable, QMessageBox::Warning); });
    } else if (result.wrongPassword) {
      outcome.kind = ExtractionOutcome::Kind::kWrongPassword;
      last = QString::fromUtf8("备份密码错误，解压终止！\r\n");
      replace = true;
    } else if (result.stopped) {
      outcome.kind = ExtractionOutcome::Kind::kStopped;
      last = QString::fromUtf8("已停止，共导出%1个文件！\r\n").arg(CountText(result.files));
    } else {
      outcome.kind = ExtractionOutcome::Kind::kCounted;
      last = QString::fromUtf8("导出完毕，共导出%1个文件！\r\n").arg(CountText(result.files));
    }
    post([this, last, replace, outcome] {
      SetLogText(replace ? last : LogText() + last);
      RunEnded(outcome);
    });
  };
  try {
    m_threads.emplace_back(std::move(body));
  } catch (const std::system_error&) {
    m_progressTimer->stop();
    m_stop->setEnabled(false);
    m_control.reset();
    --m_runsInProgress;
    SetLogText(QString());
    EnableExtract(true);
    ShowMessage(QString::fromUtf8("无法启动解压线程！"), QMessageBox::Critical);
  }
}
