// The start of an extraction, common to the dialog's extract button and `vantorix-cli extract`:
// the input checks in their fixed order and the job they lead to.
#pragma once

#include <memory>
#include <string>

#include "base/fstring.h"
#include "core/extraction_job.h"
#include "core/huawei_backup_handler.h"

// What the front end gathered, as the user gave it (ANSI code page).
struct ExtractionRequest {
  std::shared_ptr<HuaweiBackupHandler> handler;  // of the backup shown; null when none is
  std::string password;
  FString appType;           // an entry of the app-type list
  std::string outputFolder;  // as typed
  bool otgBackup = false;    // the "OTG备份" choice
  // The password is tried before the output folder is made, instead of by the worker once the
  // run has started.
  bool passwordBeforeFolder = false;
};

// Which check refused the start.
enum class StartRefusal {
  kNone,
  kNoBackup,        // "请先打开备份目录！"
  kNoPassword,      // "密码不能为空！"
  kNoAppType,       // "类型未选择！"
  kNoOutputFolder,  // "请选择导出目录！"
  kOutputInsideBackup,  // "解压目录不能位于备份目录中！": checked before anything is made
  kNotFound,  // "备份文件不存在，解压终止！": the app type names nothing of the backup
  kWrongPassword,   // "备份密码错误，解压终止！": only when the password is tried before the folder
  kOutputUnusable,  // "无法写入解压目录：FOLDER（REASON）": no file can be made in it
};

struct PreparedExtraction {
  StartRefusal refusal = StartRefusal::kNone;
  std::string message;  // the refusal's text (ANSI); empty when the job may start
  // The job, when not refused: every field set but the front end's operations.
  ExtractionJob job;
};

// Checks the request in the dialog's order: a backup, a password (stored in the handler as soon as
// it is known, before the further checks), an app type, an output folder, which must be neither
// the backup folder nor inside it (judged on the real paths, links resolved). Then cuts the app
// type's marker suffix (an app type naming no module of the backup ends the start here, nothing
// touched on disk), tries the password when asked to (a wrong one refuses the start, its
// secrets forgotten; the gate goes with the job), creates the output folder with its missing
// parents and makes sure a file can be created in it.
PreparedExtraction PrepareExtraction(const ExtractionRequest& request);

// PrepareExtraction in three steps, for a front end that tries the password on another thread.
// The checks up to the module the app type names, quick and touching nothing on disk; when not
// refused, the job names the module, the backup and the output folder.
PreparedExtraction CheckExtractionRequest(const ExtractionRequest& request);
// The password trial for a checked module entry, with the request's OTG choice: up to four key
// stretches, so it may take a while. Uses the job's handler, which nothing else may use
// meanwhile; writes nothing.
PasswordGate CheckRequestPassword(const ExtractionRequest& request, const ExtractionJob& job);
// The rest of a checked start: a wrong password in the job's gate refuses it (the secrets
// forgotten); else the output folder is made and probed, and the job may start.
PreparedExtraction FinishExtractionStart(const ExtractionRequest& request,
                                         PreparedExtraction checked);
