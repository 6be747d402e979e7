// What the command line says on standard error about the checks a backup carries: the stored
// files whose check failed, and a password check of the backup that the key trial overruled.
#pragma once

#include "base/fpath.h"
#include "base/file_check.h"

namespace cli {

// A stored file as the system names it: its path below the backup folder (a file elsewhere
// keeps its whole path).
FPath BelowBackup(const FPath& file, const FPath& backupFolder);

// One line per damaged file (its path below the backup folder), at most 20, then how many more.
void PrintDamagedFiles(const FileCheckTally& checks, const FPath& backupFolder);

// The backup's password check did not fit, yet the password decrypts its files.
void PrintCheckOverruled();

}  // namespace cli
