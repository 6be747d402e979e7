#include "cli/commands.h"

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "base/diag.h"
#include "base/fpath.h"
#include "base/fstring.h"
#include "base/printable.h"
#include "cli/check_report.h"
#include "cli/items_report.h"
#include "cli/cli_text.h"
#include "cli/json_output.h"
#include "cli/manifest_file.h"
#include "cli/outcome_json.h"
#include "cli/password_input.h"
#include "cli/stop_signals.h"
#include "cli/terminal_front_end.h"
#include "core/app_type_list.h"
#include "core/extraction_job.h"
#include "core/extraction_start.h"
#include "core/extraction_worker.h"
#include "extract/output_paths.h"
#include "core/password_gate.h"
#include "platform/folder_lock.h"

namespace cli {
namespace {

// The app types of the backup on standard error, as `list` prints them, after a not-found one.
void PrintAppTypes(const std::vector<FString>& entries) {
  PrintError("应用类型：");
  for (const FString& entry : entries) PrintAnsiError(EscapeControlBytes(entry));
}

// The run's document; a run that found no data for its entry also gives the app types of the
// backup, as the texts do.
void PrintRunDocument(const FString& entry, const ExtractionOutcome& outcome,
                      const FileCheckTally& checks, const std::string& ansiFinalText,
                      bool checkOverruled, const FPath& backupFolder,
                      const std::vector<FString>& appTypes,
                      const Json::Value& manifest = Json::Value()) {
  Json::Value document = RunJson(entry, outcome, checks, ansiFinalText, backupFolder);
  document["passwordCheckOverruled"] = checkOverruled;
  if (!manifest.isNull()) document["manifest"] = manifest;
  if (outcome.kind == ExtractionOutcome::Kind::kNotFound) {
    Json::Value entries(Json::arrayValue);
    for (const FString& e : appTypes) entries.append(EntryUtf8(e));
    document["appTypes"] = entries;
  }
  PrintJsonDocument(document);
}

constexpr char kNoDescriptor[] = "请选择包含info.xml或.info.json的备份目录！";

}  // namespace

int RunList(const std::string& backupDir, bool json) {
  if (json) DiagToStandardError(true);
  const FPath folder = FPath::FromAnsi(backupDir);
  if (!FolderHoldsDescriptor(folder)) {
    PrintError(kNoDescriptor);
    return kExitUsage;
  }
  const AppTypeList list = BuildAppTypeList(folder);
  if (!list.message.empty()) {
    PrintAnsiError(list.message);
    return kExitFailed;
  }
  if (!json) {
    // Entries are module names from the backup: control bytes are shown escaped. `extract`
    // takes the name as the backup spells it.
    for (const FString& entry : list.entries) PrintOutputLine(EscapeControlBytes(entry));
    return kExitOk;
  }
  Json::Value document(Json::objectValue);
  Json::Value entries(Json::arrayValue);
  for (const FString& entry : list.entries) entries.append(EntryUtf8(entry));
  document["entries"] = entries;
  document["selected"] = EntryUtf8(list.entries[static_cast<size_t>(list.selected)]);
  PrintJsonDocument(document);
  return kExitOk;
}

int RunExtract(const ExtractOptions& options) {
  if (options.json) DiagToStandardError(true);
  // The dialog's checks, in its order: an opened backup, a password, an app type, an output
  // folder. The password is stored in the handler as soon as it is known.
  if (options.backupDir.empty()) {
    PrintError("请先打开备份目录！");
    return kExitUsage;
  }
  const FPath backupFolder = FPath::FromAnsi(options.backupDir);
  if (!FolderHoldsDescriptor(backupFolder)) {
    PrintError(kNoDescriptor);
    return kExitUsage;
  }
  AppTypeList list = BuildAppTypeList(backupFolder);
  if (!list.message.empty()) {
    PrintAnsiError(list.message);
    return kExitFailed;
  }
  std::shared_ptr<HuaweiBackupHandler> handler = std::move(list.handler);
  if (options.jobs != 0) handler->m_writerThreads = options.jobs;

  std::string password;
  std::string error;
  if (!ObtainPassword(options.passwordFile, &password, &error)) {
    PrintAnsiError(error);
    return kExitUsage;
  }
  if (!ManifestPathAllowed(options.manifest, backupFolder)) return kExitUsage;
  ExtractionRequest request;
  request.handler = handler;
  request.password = password;
  WipeSecret(password);
  request.appType = options.appType;
  request.outputFolder = options.outputDir;
  request.otgBackup = options.otg;
  // A wrong password is found before the output folder is made.
  request.passwordBeforeFolder = true;
  PreparedExtraction prepared = PrepareExtraction(request);
  WipeSecret(request.password);
  if (prepared.refusal == StartRefusal::kWrongPassword ||
      prepared.refusal == StartRefusal::kNotFound) {
    ExtractionOutcome refused;
    refused.kind = prepared.refusal == StartRefusal::kNotFound
                       ? ExtractionOutcome::Kind::kNotFound
                       : ExtractionOutcome::Kind::kWrongPassword;
    if (options.json) {
      PrintRunDocument(FString(options.appType), refused, FileCheckTally(), prepared.message,
                       false, backupFolder, list.entries);
    } else {
      PrintOutputLine(prepared.message);
    }
    if (refused.kind == ExtractionOutcome::Kind::kNotFound) PrintAppTypes(list.entries);
    return kExitFailed;
  }
  if (prepared.refusal != StartRefusal::kNone) {
    PrintAnsiError(prepared.message);
    return kExitUsage;
  }
  const std::optional<PasswordGate> gate = prepared.job.passwordGate;

  // One run at a time into a folder; a folder that takes no lock file takes no files either,
  // and the run says so by its count.
  const FPath outputFolder = RunOutputFolder(options.outputDir);
  platform::FolderLock lock;
  const platform::FolderLock::Result locked =
      lock.Acquire(outputFolder.Native(), !options.noWait,
                   [] { PrintError("另一次解压正在使用该导出目录，等待其结束..."); });
  if (locked == platform::FolderLock::Result::kBusy) {
    PrintError("导出目录正被另一次解压使用，解压终止！");
    return kExitUsage;
  }

  TerminalFrontEnd terminal(handler, options.otg, options.twins);
  terminal.ShowStart(AnsiFromUtf8("开始解压，请耐心等待...\r\n"));

  ExtractionJob job = std::move(prepared.job);
  job.outputFolderLocked = true;
  job.frontEnd = terminal.Operations();
  const FString entry(options.appType);
  // Outlives the signal handlers that reach it.
  const auto control = std::make_shared<RunControl>();
  job.control = control;
  const std::shared_ptr<FileManifest> manifest =
      ManifestForRun(options.manifest, options.outputDir, handler->m_backupDir);
  job.manifest = manifest;
  terminal.SetRunControl(control.get());
  ExtractionOutcome outcome;
  int stopSignal = 0;
  {
    StopSignals signals(*control);
    // The terminal waits for the run: it is the whole of this command.
    outcome = RunExtraction(std::move(job));
    stopSignal = signals.Caught();
  }

  handler->ForgetSecrets();

  const std::string finalText = terminal.FinishStatus();
  int code = outcome.kind == ExtractionOutcome::Kind::kCounted ? kExitOk : kExitFailed;
  const FileCheckTally& checks = handler->m_fileChecks;
  if (code == kExitOk && checks.damaged > 0) code = kExitProblems;
  const size_t failed = outcome.Count(RunItem::Kind::kFailed);
  if (code == kExitOk && failed > 0) code = kExitProblems;
  if (outcome.kind == ExtractionOutcome::Kind::kStopped && stopSignal != 0) {
    code = StoppedExitStatus(stopSignal);
  }
  // A run that wrote nothing by its outcome (no data, a wrong password) leaves no manifest.
  const bool manifestDue = outcome.kind == ExtractionOutcome::Kind::kCounted ||
                           outcome.kind == ExtractionOutcome::Kind::kStopped;
  std::string manifestFailure;
  if (manifestDue) {
    code = WriteManifestOfRun(options.manifest, manifest, {{entry, outcome.items}},
                              outcome.kind == ExtractionOutcome::Kind::kStopped, code,
                              &manifestFailure);
  }
  if (!options.json) {
    PrintOutputLine(finalText);
    if (outcome.kind == ExtractionOutcome::Kind::kNotFound) PrintAppTypes(list.entries);
    if (gate && gate->checkOverruled) PrintCheckOverruled();
    if (checks.damaged > 0) PrintDamagedFiles(checks, backupFolder);
    PrintItemsNotWritten(outcome, options.verbose);
    PrintItemsRenamed(outcome);
    return code;
  }
  PrintRunDocument(entry, outcome, checks, finalText, gate && gate->checkOverruled, backupFolder,
                   list.entries, ManifestJson(options.manifest, manifestDue, manifestFailure));
  return code;
}

}  // namespace cli
