// A HarmonyOS NEXT module: the encrypted manage.json list and every file it names, decrypted to
// the recorded paths with their recorded times, tar parts unpacked beside themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "base/fpath.h"
#include "base/fstring.h"
#include "core/huawei_backup_handler.h"

// Where the module's encrypted manage.json lies; empty when the module is not in the backup.
FPath NextModuleList(HuaweiBackupHandler& handler, const FString& moduleName);

// The stored files a decrypted manage.json (at listCopy) names, in list order, below the module
// folder (the folder manage.json lies in): those the extraction would decrypt, that is, not the
// missing ones nor those its rules pass over.
std::vector<FPath> NextListedStoredFiles(const FPath& moduleFolder, const FPath& listCopy);

// Answers the number of files written (the decrypted list copy is not counted).
uint64_t ExtractNextModule(HuaweiBackupHandler& handler, const FString& moduleName,
                           const FPath& outputFolder);
