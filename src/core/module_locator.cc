#include "core/module_locator.h"

#include <string>

#include "base/apple_double.h"
#include "base/diag.h"
#include "extract/next_module_folder.h"
#include "extract/split_tar.h"
#include "platform/file_system.h"

namespace {

// B joined with the single component M + suffix. Joining the suffixed name as one component
// keeps every candidate inside the backup folder, even for an empty module name.
FPath JoinSuffixed(const FPath& base, const FString& name, const char* suffix) {
  FPath p = base;
  p.Append(std::string(name) + suffix);
  return p;
}

FPath Child(const FPath& base, const char* name) {
  FPath p = base;
  p.Append(name);
  return p;
}

// A folder of parts counts only when it directly holds at least one regular file.
// Files a Mac left beside the parts are no parts.
bool HoldsRegularFiles(const FPath& folder) {
  if (folder.empty()) return false;
  for (const std::string& name : platform::ListRegularFiles(folder.Native())) {
    if (!IsAppleDoubleName(name)) return true;
  }
  return false;
}

// M.tar, or where it is absent the first of its numbered slices (M.tar.0, M.tar.1, ...).
FPath TarOrSlices(const FPath& tar) {
  if (tar.Exists()) return tar;
  return FirstSplitSlice(tar);
}

FPath LocateClassicMain(const FPath& b, const FString& m, bool* isFolder) {
  FPath parts = JoinSuffixed(b, m, "_appDataTar");
  if (HoldsRegularFiles(parts)) {
    *isFolder = true;
    return parts;
  }
  FPath innerMain = Child(JoinSuffixed(b, m, "_appDataTar"), "inner_main");
  if (HoldsRegularFiles(innerMain)) {
    *isFolder = true;
    return innerMain;
  }
  FPath tar = TarOrSlices(JoinSuffixed(b, m, ".tar"));
  if (!tar.empty()) return tar;
  FPath db = JoinSuffixed(b, m, ".db");
  if (db.Exists()) return db;
  return FPath();
}

FPath LocateClassicTwin(const FPath& b, const FString& m, bool* isFolder) {
  FPath twinTar = TarOrSlices(JoinSuffixed(b, m, "#TwinApp.tar"));
  if (!twinTar.empty()) return twinTar;
  FPath twinDb = JoinSuffixed(b, m, "#TwinApp.db");
  if (twinDb.Exists()) return twinDb;
  // Releases that keep the twin beside the main app's parts do so only under "_appDataTar".
  FPath parts = JoinSuffixed(b, m, "_appDataTar");
  if (!parts.Exists()) return FPath();
  FPath tar = TarOrSlices(JoinSuffixed(b, m, ".tar"));
  if (!tar.empty()) return tar;
  FPath innerTwin = Child(parts, "inner_twin");
  if (HoldsRegularFiles(innerTwin)) {
    *isFolder = true;
    return innerTwin;
  }
  return FPath();
}

}  // namespace

FPath LocateModule(const HuaweiBackupHandler& handler, const FString& moduleName, bool twin,
                   bool* isFolder) {
  bool folderFlag = false;
  FPath found;
  if (handler.m_generation == BackupGeneration::kClassic) {
    found = twin ? LocateClassicTwin(handler.m_backupDir, moduleName, &folderFlag)
                 : LocateClassicMain(handler.m_backupDir, moduleName, &folderFlag);
  } else if (handler.m_generation == BackupGeneration::kNext && !twin) {
    // A NEXT module is a folder, even when it is not found.
    folderFlag = true;
    found = LocateNextModuleFolder(handler, moduleName);
  }
  if (isFolder != nullptr) *isFolder = folderFlag;
  return found;
}
