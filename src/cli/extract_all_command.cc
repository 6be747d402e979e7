#include "cli/extract_all_command.h"

#include <json/json.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "base/fpath.h"
#include "base/fstring.h"
#include "cli/check_report.h"
#include "cli/cli_text.h"
#include "cli/json_output.h"
#include "cli/password_input.h"
#include "cli/terminal_front_end.h"
#include "core/app_type_list.h"
#include "core/whole_backup.h"
#include "platform/file_system.h"

namespace cli {
namespace {

std::string CountMessage(uint64_t files) {
  char count[32];
  std::snprintf(count, sizeof(count), "%" PRIu64, files);
  return Ansi("导出完毕，共导出") + count + Ansi("个文件！");
}

// A twin instance of a NEXT app: a module of its own, named "<app>_N", whose instance name is
// "<app>:N".
bool IsNextInstance(const HuaweiBackupHandler& handler, const FString& entry) {
  if (handler.m_generation != 1) return false;
  const HuaweiBackupHandler::HWBACKUP_MODULEINFO* module = handler.FindModule(entry);
  if (module == nullptr || module->instanceName.empty()) return false;
  const size_t cut = module->name.rfind('_');
  return cut != std::string::npos &&
         module->instanceName == module->name.substr(0, cut) + ":" + module->name.substr(cut + 1);
}

int Refuse(const std::string& ansiMessage, int code) {
  PrintAnsiError(ansiMessage);
  return code;
}

}  // namespace

int RunExtractAll(const ExtractOptions& options) {
  const bool json = options.json;
  if (json) DiagToStandardError(true);
  if (options.backupDir.empty()) return Refuse(Ansi("请先打开备份目录！"), kExitUsage);
  const FPath backupFolder = FPath::FromAnsi(options.backupDir);
  if (!FolderHoldsDescriptor(backupFolder)) {
    return Refuse(Ansi("请选择包含info.xml或.info.json的备份目录！"), kExitUsage);
  }
  AppTypeList list = BuildAppTypeList(backupFolder);
  if (!list.message.empty()) return Refuse(list.message, kExitFailed);

  std::string password;
  std::string error;
  if (!ObtainPassword(options.passwordFile, &password, &error)) {
    return Refuse(error, kExitUsage);
  }
  if (password.empty()) return Refuse(Ansi("密码不能为空！"), kExitUsage);
  if (options.outputDir.empty()) return Refuse(Ansi("请选择导出目录！"), kExitUsage);

  // The twin question, once for the whole run.
  std::vector<FString> entries;
  bool askedTwins = false;
  bool twins = false;
  for (const FString& entry : list.entries) {
    if (IsNextInstance(*list.handler, entry)) {
      if (!askedTwins) {
        TerminalFrontEnd terminal(list.handler, 0, options.twins);
        twins = terminal.AskYesNo(Ansi("检测到应用分身数据，是否解压？"));
        askedTwins = true;
      }
      if (!twins) continue;
    }
    entries.push_back(entry);
  }

  WholeBackupRequest request;
  request.backupDir = backupFolder;
  request.entries = std::move(entries);
  request.password = FString(password);
  WipeSecret(password);
  request.outputFolder = options.outputDir;
  request.iterationPreference = options.otg ? 10000 : 0;
  // The output folder is made only once the password has passed.
  request.beforeFirstWrite = [&options] {
    platform::CreateDirectories(FPath::FromAnsi(options.outputDir).Native());
    return true;
  };

  WholeBackupResult result = RunWholeBackup(request, [json](const WholeBackupModule& m) {
    if (!json) PrintOutputLine(m.entry + Ansi("：") + m.finalText);
  });
  WipeSecret(request.password);

  bool problems = false;
  FileCheckTally damaged;
  for (const WholeBackupModule& m : result.modules) {
    problems = problems || m.outcome.kind != ExtractionOutcome::Kind::kCounted ||
               m.outcome.checks.damaged > 0;
    for (const FPath& file : m.outcome.checks.damagedFiles) damaged.Add(FileCheck::kDamaged, file);
  }
  const std::string finalText =
      result.wrongPassword ? Ansi("备份密码错误，解压终止！") : CountMessage(result.files);
  const int code = result.wrongPassword ? kExitFailed : problems ? kExitProblems : kExitOk;

  if (!json) {
    PrintOutputLine(finalText);
    if (damaged.damaged > 0) PrintDamagedFiles(damaged, backupFolder);
    return code;
  }
  Json::Value document(Json::objectValue);
  document["outcome"] = result.wrongPassword ? "wrong-password"
                        : problems           ? "with-problems"
                                             : "done";
  document["files"] = Json::UInt64(result.files);
  document["message"] = Utf8FromAnsi(finalText);
  Json::Value modules(Json::arrayValue);
  for (const WholeBackupModule& m : result.modules) {
    Json::Value module(Json::objectValue);
    module["entry"] = EntryUtf8(m.entry);
    module["outcome"] = OutcomeName(m.outcome.kind);
    module["files"] = Json::UInt64(m.outcome.files);
    module["message"] = Utf8FromAnsi(m.finalText);
    modules.append(module);
  }
  document["modules"] = modules;
  PrintJsonDocument(document);
  return code;
}

}  // namespace cli
