// The facts of a run and of a check as JSON values, for the --json documents of extract and
// verify: the same facts their texts give, every item listed.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <vector>

#include "base/file_check.h"
#include "base/fpath.h"
#include "base/fstring.h"
#include "base/run_items.h"
#include "core/extraction_worker.h"

namespace cli {

// "passed-over", "failed" or "renamed".
const char* ItemKindName(RunItem::Kind kind);

// {"verified", "damaged", "unchecked"}: the counts of the tally.
Json::Value CheckCountsJson(const FileCheckTally& checks);

// The damaged stored files, each below the backup folder.
Json::Value DamagedFilesJson(const FileCheckTally& checks, const FPath& backupFolder);

// One object per item not written as asked, in the run's order: "kind", "path" (below the
// output folder; where a renamed one went), "source" (the stored file below the backup folder),
// "entryName" (its name in the archive or list, where it has one) and "reason".
Json::Value ItemsJson(const std::vector<RunItem>& items, const FPath& backupFolder);

// One entry's run: "entry", "outcome", "files", "message" (its final message, ANSI given),
// "checks", "damagedFiles", "passwordCheckOverruled", "failed", "passedOver" and "renamed"
// (counts), and "items".
Json::Value RunJson(const FString& entry, const ExtractionOutcome& outcome,
                    const FileCheckTally& checks, const std::string& ansiFinalText,
                    const FPath& backupFolder);

// The manifest a run was asked for: "file" (as given), "written", and "error" (the message the
// texts give) when it could not be written. Null when no manifest was asked for.
Json::Value ManifestJson(const std::optional<std::string>& ansiManifestFile, bool written,
                         const std::string& ansiFailure);

}  // namespace cli
