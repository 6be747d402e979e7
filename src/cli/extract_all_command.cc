#include "cli/extract_all_command.h"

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
#include "cli/items_report.h"
#include "cli/json_output.h"
#include "cli/manifest_file.h"
#include "cli/outcome_json.h"
#include "cli/password_input.h"
#include "cli/stop_signals.h"
#include "cli/terminal_front_end.h"
#include "core/app_type_list.h"
#include "core/whole_backup.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"

namespace cli {
namespace {

std::string CountText(uint64_t files) {
  char count[32];
  std::snprintf(count, sizeof(count), "%" PRIu64, files);
  return count;
}

std::string CountMessage(uint64_t files) {
  return AnsiFromUtf8("导出完毕，共导出") + CountText(files) + AnsiFromUtf8("个文件！");
}

std::string StoppedMessage(uint64_t files) {
  return AnsiFromUtf8("已停止，共导出") + CountText(files) + AnsiFromUtf8("个文件！");
}

int Refuse(const std::string& ansiMessage, int code) {
  PrintAnsiError(ansiMessage);
  return code;
}

}  // namespace

int RunExtractAll(const ExtractOptions& options) {
  const bool json = options.json;
  if (json) DiagToStandardError(true);
  if (options.backupDir.empty()) return Refuse(AnsiFromUtf8("请先打开备份目录！"), kExitUsage);
  const FPath backupFolder = FPath::FromAnsi(options.backupDir);
  if (!FolderHoldsDescriptor(backupFolder)) {
    return Refuse(AnsiFromUtf8("请选择包含info.xml或.info.json的备份目录！"), kExitUsage);
  }
  AppTypeList list = BuildAppTypeList(backupFolder);
  if (!list.message.empty()) return Refuse(list.message, kExitFailed);

  std::string password;
  std::string error;
  if (!ObtainPassword(options.passwordFile, &password, &error)) {
    return Refuse(error, kExitUsage);
  }
  if (password.empty()) return Refuse(AnsiFromUtf8("密码不能为空！"), kExitUsage);
  if (options.outputDir.empty()) return Refuse(AnsiFromUtf8("请选择导出目录！"), kExitUsage);
  if (!ManifestPathAllowed(options.manifest, backupFolder)) return kExitUsage;

  // The twin question, once for the whole run.
  std::vector<FString> entries;
  bool askedTwins = false;
  bool twins = false;
  for (const FString& entry : list.entries) {
    if (IsNextTwinInstance(*list.handler, entry)) {
      if (!askedTwins) {
        TerminalFrontEnd terminal(list.handler, 0, options.twins);
        twins = terminal.AskYesNo(AnsiFromUtf8("检测到应用分身数据，是否解压？"));
        askedTwins = true;
      }
      if (!twins) continue;
    }
    entries.push_back(entry);
  }

  WholeBackupRequest request;
  request.backupDir = backupFolder;
  request.handler = list.handler;
  request.entries = std::move(entries);
  request.password = FString(password);
  WipeSecret(password);
  request.outputFolder = options.outputDir;
  request.otgBackup = options.otg;
  request.manifest = ManifestForRun(options.manifest, options.outputDir, list.handler->m_backupDir);
  if (options.jobs != 0) request.writerThreads = options.jobs;
  // The output folder is made only once the password has passed, and held for the whole run:
  // its entries run side by side, so no single one takes the folder for itself.
  platform::FolderLock lock;
  bool busy = false;
  request.beforeFirstWrite = [&options, &lock, &busy] {
    const FPath outputFolder = FPath::FromAnsi(options.outputDir);
    platform::CreateDirectories(outputFolder.Native());
    const platform::FolderLock::Result locked =
        lock.Acquire(outputFolder.Native(), !options.noWait,
                     [] { PrintError("另一次解压正在使用该导出目录，等待其结束..."); });
    busy = locked == platform::FolderLock::Result::kBusy;
    return !busy;
  };

  // Outlives the signal handlers that reach it.
  request.control = std::make_shared<RunControl>();
  WholeBackupResult result;
  int stopSignal = 0;
  {
    StopSignals signals(*request.control);
    // Each entry's line as it ends, with what its single run names on standard error.
    result = RunWholeBackup(request, [&options, &backupFolder](const WholeBackupModule& m) {
      if (options.json) return;
      PrintOutputLine(m.entry + AnsiFromUtf8("：") + m.finalText);
      if (m.outcome.checks.damaged > 0) PrintDamagedFiles(m.outcome.checks, backupFolder);
      PrintItemsNotWritten(m.outcome, options.verbose);
      PrintItemsRenamed(m.outcome);
    });
    stopSignal = signals.Caught();
  }
  WipeSecret(request.password);
  if (busy) {
    PrintError("导出目录正被另一次解压使用，解压终止！");
    return kExitUsage;
  }

  bool problems = false;
  bool checkOverruled = false;
  for (const WholeBackupModule& m : result.modules) {
    problems = problems || m.outcome.kind != ExtractionOutcome::Kind::kCounted ||
               m.outcome.checks.damaged > 0 || m.outcome.Count(RunItem::Kind::kFailed) > 0;
    // The backup's password check is backup-wide: every entry's run shares the one verdict.
    checkOverruled = checkOverruled || m.outcome.passwordCheckOverruled;
  }
  std::string finalText = CountMessage(result.files);
  int code = problems ? kExitProblems : kExitOk;
  if (result.wrongPassword) {
    finalText = AnsiFromUtf8("备份密码错误，解压终止！");
    code = kExitFailed;
  } else if (result.stopped) {
    finalText = StoppedMessage(result.files);
    if (stopSignal != 0) code = StoppedExitStatus(stopSignal);
  }

  const bool manifestDue = !result.wrongPassword && !result.refused;
  std::string manifestFailure;
  if (manifestDue) {
    std::vector<ModuleItems> items;
    for (const WholeBackupModule& m : result.modules) items.push_back({m.entry, m.outcome.items});
    code = WriteManifestOfRun(options.manifest, request.manifest, items, result.stopped, code,
                              &manifestFailure);
  }
  if (!json) {
    PrintOutputLine(finalText);
    if (checkOverruled) PrintCheckOverruled();
    return code;
  }
  Json::Value document(Json::objectValue);
  document["outcome"] = result.wrongPassword ? "wrong-password"
                        : result.stopped     ? "stopped"
                        : problems           ? "with-problems"
                                             : "done";
  document["files"] = Json::UInt64(result.files);
  document["message"] = Utf8FromAnsi(finalText);
  document["passwordCheckOverruled"] = checkOverruled;
  Json::Value modules(Json::arrayValue);
  for (const WholeBackupModule& m : result.modules) {
    modules.append(RunJson(m.entry, m.outcome, m.outcome.checks, m.finalText, backupFolder));
  }
  document["modules"] = modules;
  const Json::Value manifest = ManifestJson(options.manifest, manifestDue, manifestFailure);
  if (!manifest.isNull()) document["manifest"] = manifest;
  PrintJsonDocument(document);
  return code;
}

}  // namespace cli
