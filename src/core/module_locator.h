// Where a module's stored data lies in a backup folder. The layout changed between phone
// software releases: a single tar or database file, a folder of tar parts (possibly one level
// further down), separate names for a twin app, and for HarmonyOS NEXT a folder per module.
#pragma once

#include "base/fpath.h"
#include "base/fstring.h"
#include "core/huawei_backup_handler.h"

// The path of the module's data, or an empty path when the backup holds none. `isFolder` (may
// be null) is set to true when the path is a folder of part files or a NEXT module folder.
// Only the NEXT branch reports, on standard output, why it found nothing.
FPath LocateModule(const HuaweiBackupHandler& handler, const FString& moduleName, bool twin,
                   bool* isFolder);
