#include "cli/verify_command.h"

#include <json/json.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "base/diag.h"
#include "base/fpath.h"
#include "base/fstring.h"
#include "cli/check_report.h"
#include "cli/cli_text.h"
#include "cli/json_output.h"
#include "cli/outcome_json.h"
#include "cli/password_input.h"
#include "core/app_type_list.h"
#include "core/backup_verifier.h"
#include "core/password_gate.h"
#include "platform/scratch_folder.h"

namespace cli {
namespace {

std::string SummaryLine(const FString& entry, const ModuleVerification& v) {
  char counts[200];
  std::snprintf(counts, sizeof counts,
                ": files checked %" PRIu64 ", verified %" PRIu64 ", damaged %" PRIu64
                ", unchecked %" PRIu64 ", unreadable %" PRIu64 ", entries read %" PRIu64,
                v.checks.Checked(), v.checks.verified, v.checks.damaged, v.checks.unchecked,
                v.unreadable, v.entriesRead);
  return entry + counts;
}

Json::Value ModuleJson(const FString& entry, const ModuleVerification& v,
                       const FPath& backupFolder) {
  Json::Value module(Json::objectValue);
  module["entry"] = EntryUtf8(entry);
  module["found"] = v.found;
  if (!v.found) return module;
  module["filesChecked"] = Json::UInt64(v.checks.Checked());
  module["checks"] = CheckCountsJson(v.checks);
  module["damagedFiles"] = DamagedFilesJson(v.checks, backupFolder);
  module["unreadable"] = Json::UInt64(v.unreadable);
  module["entriesRead"] = Json::UInt64(v.entriesRead);
  return module;
}

// The check's document: "outcome" is "done", "with-problems", "wrong-password" or "not-found";
// "message" only where the texts end with one.
void PrintVerifyDocument(const char* outcome, const std::string& ansiMessage,
                         bool checkOverruled, Json::Value modules) {
  Json::Value document(Json::objectValue);
  document["outcome"] = outcome;
  if (!ansiMessage.empty()) document["message"] = Utf8FromAnsi(ansiMessage);
  document["passwordCheckOverruled"] = checkOverruled;
  document["modules"] = std::move(modules);
  PrintJsonDocument(document);
}

}  // namespace

int RunVerify(const VerifyOptions& options) {
  const bool json = options.json;
  if (json) DiagToStandardError(true);
  const FPath backupFolder = FPath::FromAnsi(options.backupDir);
  if (options.backupDir.empty() || !FolderHoldsDescriptor(backupFolder)) {
    PrintError("请选择包含info.xml或.info.json的备份目录！");
    return kExitUsage;
  }
  if (options.all == !options.appType.empty()) {
    PrintError("verify: name one APP_TYPE or give --all");
    return kExitUsage;
  }
  AppTypeList list = BuildAppTypeList(backupFolder);
  if (!list.message.empty()) {
    PrintAnsiError(list.message);
    return kExitFailed;
  }
  std::shared_ptr<HuaweiBackupHandler> handler = std::move(list.handler);

  std::vector<AppTypeChoice> modules;
  std::vector<FString> entries;
  for (const FString& entry : options.all ? list.entries : std::vector<FString>{options.appType}) {
    AppTypeChoice choice = ParseAppTypeEntry(entry);
    if (choice.resource) continue;
    modules.push_back(std::move(choice));
    entries.push_back(entry);
  }
  if (modules.empty()) {
    const std::string message = AnsiFromUtf8("备份文件不存在，解压终止！");
    if (json) {
      PrintVerifyDocument("not-found", message, false, Json::Value(Json::arrayValue));
    } else {
      PrintOutputLine(message);
    }
    return kExitFailed;
  }

  std::string password, error;
  if (!ObtainPassword(options.passwordFile, &password, &error)) {
    PrintAnsiError(error);
    return kExitUsage;
  }
  if (password.empty()) {
    PrintError("密码不能为空！");
    return kExitUsage;
  }
  handler->m_password = password;
  WipeSecret(password);
  handler->m_keyIterations = options.otg ? 10000 : 0;

  const PasswordGate gate =
      CheckPasswordBeforeRun(*handler, modules.front().moduleName, modules.front().twin);
  if (gate.verdict == PasswordGateVerdict::kWrongPassword) {
    handler->ForgetSecrets();
    const std::string message = AnsiFromUtf8("备份密码错误，解压终止！");
    if (json) {
      PrintVerifyDocument("wrong-password", message, false, Json::Value(Json::arrayValue));
    } else {
      PrintOutputLine(message);
    }
    return kExitFailed;
  }
  if (gate.checkOverruled && !json) PrintCheckOverruled();

  platform::ScratchFolder scratch;
  if (!scratch.Create()) {
    handler->ForgetSecrets();
    PrintError("verify: no private scratch folder could be made");
    return kExitFailed;
  }
  bool missing = false, problems = false;
  FileCheckTally damaged;
  Json::Value documentModules(Json::arrayValue);
  for (size_t i = 0; i < modules.size(); ++i) {
    const ModuleVerification v =
        VerifyModule(*handler, modules[i].moduleName, modules[i].twin, scratch.Path());
    if (json) documentModules.append(ModuleJson(entries[i], v, backupFolder));
    if (!v.found) {
      missing = true;
      if (!json) PrintOutputLine(entries[i] + AnsiFromUtf8(": 备份文件不存在"));
      continue;
    }
    if (!json) PrintOutputLine(SummaryLine(entries[i], v));
    if (v.checks.damaged > 0 || v.unreadable > 0) problems = true;
    for (const FPath& file : v.checks.damagedFiles) damaged.Add(FileCheck::kDamaged, file);
  }
  handler->ForgetSecrets();
  if (damaged.damaged > 0 && !json) PrintDamagedFiles(damaged, backupFolder);
  const int code = missing && !options.all ? kExitFailed
                   : problems || missing   ? kExitProblems
                                           : kExitOk;
  if (json) {
    const char* outcome = code == kExitFailed ? "not-found"
                          : code == kExitOk   ? "done"
                                              : "with-problems";
    PrintVerifyDocument(outcome, "", gate.checkOverruled, std::move(documentModules));
  }
  return code;
}

}  // namespace cli
