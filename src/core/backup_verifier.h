// A check of a backup without extracting it: every stored file of a module is read and
// decrypted (GCM tags authenticated), tar archives in it are read through, APK data containers
// opened and their rows read, HarmonyOS NEXT files decrypted; nothing is written but private
// scratch files (for SQLite, which opens a database only by name), removed again.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/fstring.h"
#include "core/huawei_backup_handler.h"
#include "base/file_check.h"

struct ModuleVerification {
  bool found = false;        // the backup holds data for the module
  FileCheckTally checks;     // of every stored file decrypted or read in plain
  uint64_t unreadable = 0;   // stored files that could not be decrypted or read
  uint64_t entriesRead = 0;  // archive entries, container files and NEXT files read through
};

// Verifies one module (`twin` as for LocateModule), with the handler's password; the iteration
// preference and key cache are used and left as a run leaves them. Scratch files go into
// `scratchFolder`, a private folder that exists.
ModuleVerification VerifyModule(HuaweiBackupHandler& handler, const FString& moduleName,
                                bool twin, const std::filesystem::path& scratchFolder);
