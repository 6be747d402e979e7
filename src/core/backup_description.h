// What a backup folder's descriptor says, as a value: the facts a user can paste into a report
// without sharing the backup. Built from a loaded handler and the file system alone: nothing is
// decrypted, no password is needed, and no key material, salt or IV is part of it (only whether
// the backup carries a password check).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fstring.h"
#include "core/huawei_backup_handler.h"

// The password scheme of the backup: classic A (a wrapped per-backup key), B (no wrapped key,
// encrypt_openssl true), C (no wrapped key, encrypt_openssl false), or NEXT.
enum class BackupKeyCase { A, B, C, Next };

// Where a module's stored data lies.
struct StoredData {
  enum class Kind { NotFound, File, PartsFolder, NextFolder };
  Kind kind = Kind::NotFound;
  // Relative to the backup folder, '/'-separated, UTF-8; empty when not found.
  std::string path;
  uint64_t parts = 0;                      // PartsFolder: the regular files in it
  std::optional<uint64_t> listedFiles;     // NextFolder: entries of a plain manage.json
  uint64_t storedBytes = 0;                // the file, the parts, or every file below the folder
};

struct ModuleDescription {
  FString name;         // as the module table holds it
  FString sourceTable;  // the descriptor table of its record
  FString appName;      // empty when the descriptor gives none
  StoredData data;      // the main app's data
  // A classic twin app's data (the names of the twin layouts), when the backup holds it.
  std::optional<StoredData> twinData;
};

struct BackupDescription {
  BackupGeneration generation = BackupGeneration::kUnknown;
  FString productBrand;
  FString productModel;
  FString osVersion;  // empty for NEXT backups
  std::vector<std::pair<FString, FString>> backupVersions;
  int32_t encryptType = 0;
  bool gcm = false;  // module files are AES-256-GCM (else AES-256-CTR)
  BackupKeyCase keyCase = BackupKeyCase::C;
  bool openSslMode = false;  // classic isEncryptWithOpenSSL
  // The password checks the descriptor carries: the GCM tag of the wrapped key (case A, NEXT)
  // and the classic checkMsg.
  bool wrappedKeyTag = false;
  bool checkMsg = false;
  std::vector<ModuleDescription> modules;  // in the module table's order
};

// The description of a handler whose descriptor is loaded. Only looks at names, sizes and
// folder listings, and at manage.json only when it is stored in plain.
BackupDescription DescribeBackup(const HuaweiBackupHandler& handler);

// "A", "B", "C" or "NEXT".
const char* KeyCaseName(BackupKeyCase keyCase);
