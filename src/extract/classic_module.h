// A classic module (one encrypted file, or a folder of part files) decrypted straight into the
// archive reader and written out under an output folder.
#pragma once

#include <cstdint>

#include "base/fpath.h"
#include "base/fstring.h"
#include "core/huawei_backup_handler.h"

// Answers the number of files written. `isFolder` says whether `modulePath` is a folder of parts.
uint64_t ExtractClassicModule(HuaweiBackupHandler& handler, const FPath& modulePath,
                              const FPath& outputFolder, const FString& moduleName, bool isFolder);

// One module file; `skipProbes` is false for the first file of a module.
uint64_t ExtractModuleFile(HuaweiBackupHandler& handler, const FPath& moduleFile,
                           const FPath& outputFolder, const FString& moduleName, bool skipProbes);
