// The manifest of a run, for an examiner to file with a report: a CSV file (RFC 4180, UTF-8,
// header row) with one row per item of the run, every file written and every item passed over
// or failed, and a last row saying so when the run was stopped.
//
// Columns: path (below the output folder, '/'-separated), status (written, passed-over, failed,
// damaged), check (verified, damaged, unchecked: of the stored file), size, sha256 (of the bytes
// written), mtime and atime (UTC, ISO 8601, as set on the file; empty when none was set), module,
// source (the backup's file relative to the backup folder, then ':' and the entry name inside it
// where there is one), reason (a link's target, why an item was not written, or why a file
// written stands under another name).
#pragma once

#include <string>
#include <vector>

#include "base/file_manifest.h"
#include "base/fpath.h"
#include "base/fstring.h"
#include "base/run_items.h"

// The items one entry's run did not write.
struct ModuleItems {
  FString module;  // the app-type entry (ANSI)
  std::vector<RunItem> items;
};

// The name the dialog gives the manifest in the output folder.
constexpr char kDialogManifestName[] = "vantorix-manifest.csv";

// True when the manifest file would be the backup folder or lie in it (links resolved, the
// nearest existing folder for one still to be made), as an output folder there is refused.
bool ManifestInBackupFolder(const FPath& manifestFile, const FPath& backupDir);

// Writes the manifest through the confined writer: to a scratch name beside `manifestFile`,
// renamed to it once whole. Rows are sorted by path. False with the reason (ANSI) in *error.
bool WriteRunManifest(const FPath& manifestFile, const FileManifest& files,
                      const std::vector<ModuleItems>& items, bool stopped, std::string* error);
