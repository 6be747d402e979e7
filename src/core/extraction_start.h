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
  // The password is tried before the output folder is made (the command line), instead of by
  // the worker once the run has started (the dialog).
  bool passwordBeforeFolder = false;
};

// Which check refused the start.
enum class StartRefusal {
  kNone,
  kNoBackup,        // "请先打开备份目录！"
  kNoPassword,      // "密码不能为空！"
  kNoAppType,       // "类型未选择！"
  kNoOutputFolder,  // "请选择导出目录！"
  kWrongPassword,   // "备份密码错误，解压终止！" (only with passwordBeforeFolder)
};

struct PreparedExtraction {
  StartRefusal refusal = StartRefusal::kNone;
  std::string message;  // the refusal's text (ANSI); empty when the job may start
  // The job, when not refused: every field set but the front end's operations.
  ExtractionJob job;
};

// Checks the request in the dialog's order: a backup, a password (stored in the handler as soon as
// it is known, before the further checks), an app type, an output folder. Then cuts the app type's
// marker suffix, tries the password when asked to (a wrong one refuses the start, its secrets
// forgotten; the gate goes with the job), and creates the output folder with its missing
// parents.
PreparedExtraction PrepareExtraction(const ExtractionRequest& request);
