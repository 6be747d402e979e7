#include "extract/next_module_folder.h"

#include "base/diag.h"

FPath LocateNextModuleFolder(const HuaweiBackupHandler& handler, const FString& moduleName) {
  const HuaweiBackupHandler::HWBACKUP_MODULEINFO* module = handler.FindModule(moduleName);
  if (module == nullptr) {
    DiagPrintf("module not found(%s). \n", moduleName.c_str());
    return FPath();
  }
  FPath folder = handler.m_backupDir;
  folder.Append("files");
  folder.Append(module->moduleType);
  folder.Append(moduleName);
  if (folder.empty() || !folder.Exists()) {
    DiagPrintf("module path not exists(%s). \n", folder.ToAnsi().c_str());
    return FPath();
  }
  FPath manage = folder;
  manage.Append("manage.json");
  if (!manage.Exists()) {
    DiagPrintf("manage.json not exists(%s). \n", manage.ToAnsi().c_str());
    return FPath();
  }
  return folder;
}
