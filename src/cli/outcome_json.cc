#include "cli/outcome_json.h"

#include "cli/check_report.h"
#include "cli/json_output.h"

namespace cli {

const char* ItemKindName(RunItem::Kind kind) {
  switch (kind) {
    case RunItem::Kind::kPassedOver: return "passed-over";
    case RunItem::Kind::kFailed: return "failed";
    case RunItem::Kind::kRenamed: return "renamed";
  }
  return "?";
}

Json::Value CheckCountsJson(const FileCheckTally& checks) {
  Json::Value counts(Json::objectValue);
  counts["verified"] = Json::UInt64(checks.verified);
  counts["damaged"] = Json::UInt64(checks.damaged);
  counts["unchecked"] = Json::UInt64(checks.unchecked);
  return counts;
}

Json::Value DamagedFilesJson(const FileCheckTally& checks, const FPath& backupFolder) {
  Json::Value files(Json::arrayValue);
  for (const FPath& file : checks.damagedFiles) {
    files.append(BelowBackup(file, backupFolder).ToUtf8());
  }
  return files;
}

Json::Value ItemsJson(const std::vector<RunItem>& items, const FPath& backupFolder) {
  Json::Value list(Json::arrayValue);
  for (const RunItem& item : items) {
    Json::Value object(Json::objectValue);
    object["kind"] = ItemKindName(item.kind);
    object["path"] = item.path.ToUtf8();
    if (!item.moduleFile.empty()) {
      object["source"] = BelowBackup(item.moduleFile, backupFolder).ToUtf8();
    }
    // Stored names are bytes as the archive or list holds them: malformed UTF-8 becomes U+FFFD.
    if (!item.entry.empty()) object["entryName"] = CleanUtf8(item.entry);
    object["reason"] = Utf8FromAnsi(item.reason);
    list.append(object);
  }
  return list;
}

Json::Value RunJson(const FString& entry, const ExtractionOutcome& outcome,
                    const FileCheckTally& checks, const std::string& ansiFinalText,
                    const FPath& backupFolder) {
  Json::Value run(Json::objectValue);
  run["entry"] = EntryUtf8(entry);
  run["outcome"] = OutcomeName(outcome.kind);
  run["files"] = Json::UInt64(outcome.files);
  run["message"] = Utf8FromAnsi(ansiFinalText);
  run["checks"] = CheckCountsJson(checks);
  run["damagedFiles"] = DamagedFilesJson(checks, backupFolder);
  run["passwordCheckOverruled"] = outcome.passwordCheckOverruled;
  run["failed"] = Json::UInt64(outcome.Count(RunItem::Kind::kFailed));
  run["passedOver"] = Json::UInt64(outcome.Count(RunItem::Kind::kPassedOver));
  run["renamed"] = Json::UInt64(outcome.Count(RunItem::Kind::kRenamed));
  run["items"] = ItemsJson(outcome.items, backupFolder);
  return run;
}

Json::Value ManifestJson(const std::optional<std::string>& ansiManifestFile, bool written,
                         const std::string& ansiFailure) {
  if (!ansiManifestFile) return Json::Value();
  Json::Value manifest(Json::objectValue);
  manifest["file"] = Utf8FromAnsi(*ansiManifestFile);
  manifest["written"] = written && ansiFailure.empty();
  if (!ansiFailure.empty()) manifest["error"] = Utf8FromAnsi(ansiFailure);
  return manifest;
}

}  // namespace cli
