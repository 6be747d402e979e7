#include "extract/next_module_folder.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/apple_double.h"
#include "base/diag.h"
#include "platform/file_system.h"

namespace {

// Type folders a module's own type may stand for, in the order they are tried.
constexpr const char* kTypeFolders[] = {"APPLICATION", "BASIC", "SYSTEM"};

FPath ModuleFolderUnder(const FPath& files, std::string_view type, const FString& moduleName) {
  FPath folder = files;
  folder.Append(type);
  folder.Append(moduleName);
  return folder;
}

bool HoldsManageJson(const FPath& folder) {
  if (folder.empty()) return false;
  FPath list = folder;
  list.Append("manage.json");
  return list.Exists();
}

}  // namespace

FPath FindNextModuleFolder(const HuaweiBackupHandler& handler,
                           const HuaweiBackupHandler::HWBACKUP_MODULEINFO& module,
                           const FString& moduleName, bool report) {
  FPath files = handler.m_backupDir;
  files.Append("files");
  const FPath named = ModuleFolderUnder(files, module.moduleType, moduleName);
  if (HoldsManageJson(named)) return named;

  for (const char* type : kTypeFolders) {
    const FPath folder = ModuleFolderUnder(files, type, moduleName);
    if (HoldsManageJson(folder)) return folder;
  }
  std::vector<FPath> found;
  for (const std::string& type : platform::ListSubfolders(files.Native())) {
    if (IsAppleDoubleName(type)) continue;
    FPath folder = files;
    folder.Append(FPath::FromAnsi(type));
    folder.Append(moduleName);
    if (HoldsManageJson(folder)) found.push_back(std::move(folder));
  }
  if (found.size() == 1) return found.front();
  if (!report) return FPath();

  if (found.size() > 1) {
    std::string names;
    for (const FPath& folder : found) {
      if (!names.empty()) names += ", ";
      names += folder.ToAnsi();
    }
    DiagPrintf("module folder ambiguous(%s): %s. \n", moduleName.c_str(), names.c_str());
  } else if (named.empty() || !named.Exists()) {
    DiagPrintf("module path not exists(%s). \n", named.ToAnsi().c_str());
  } else {
    FPath list = named;
    list.Append("manage.json");
    DiagPrintf("manage.json not exists(%s). \n", list.ToAnsi().c_str());
  }
  return FPath();
}

FPath LocateNextModuleFolder(const HuaweiBackupHandler& handler, const FString& moduleName) {
  const auto module = handler.FindModule(moduleName);
  if (module == nullptr) {
    DiagPrintf("module not found(%s). \n", moduleName.c_str());
    return FPath();
  }
  // The folder the descriptor names, or the one it stands for in the field.
  return FindNextModuleFolder(handler, *module, moduleName);
}
