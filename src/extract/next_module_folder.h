// Where a HarmonyOS NEXT module's stored files lie: backup/files/<module type>/<module name>, a
// folder holding the module's encrypted manage.json list.
#pragma once

#include "base/fpath.h"
#include "base/fstring.h"
#include "core/huawei_backup_handler.h"

// The module's folder; empty when the module is not in the module table, its folder does not
// exist or holds no manage.json, each said on standard output ("module not found(%s). \n",
// "module path not exists(%s). \n", "manage.json not exists(%s). \n").
FPath LocateNextModuleFolder(const HuaweiBackupHandler& handler, const FString& moduleName);
