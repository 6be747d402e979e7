// Where a HarmonyOS NEXT module's folder lies. The descriptor names it B/files/T/M (T the
// module's module_type), but in the field T may be a type name whose folder is called otherwise
// ("NEXT_APP" modules lie under files/APPLICATION).
#pragma once

#include "base/fpath.h"
#include "core/huawei_backup_handler.h"

// The module folder holding manage.json: B/files/T/M when it holds one; else, in this order,
// B/files/APPLICATION/M, B/files/BASIC/M, B/files/SYSTEM/M, and last the one folder
// B/files/X/M (X any folder of "files") that holds manage.json. An empty path when none does,
// after the message of what was looked for first: "module path not exists(%s). \n" (the folder
// B/files/T/M) or "manage.json not exists(%s). \n" (its manage.json); or, when several X
// qualify, "module folder ambiguous(%s): %s. \n" with the module name and those folders. With
// `report` false nothing is printed.
FPath FindNextModuleFolder(const HuaweiBackupHandler& handler,
                           const HuaweiBackupHandler::HWBACKUP_MODULEINFO& module,
                           const FString& moduleName, bool report = true);

// The module's record looked up, then FindNextModuleFolder; empty after "module not found(%s).
// \n" when the module is not in the module table.
FPath LocateNextModuleFolder(const HuaweiBackupHandler& handler, const FString& moduleName);
