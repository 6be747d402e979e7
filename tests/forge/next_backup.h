// Writes whole HarmonyOS NEXT backup folders for tests: the .info.json descriptor with the key
// material and module table (twin instances carry appIndex and module_name), and for each module
// the folder files/<module_type>/<name>/ holding the encrypted manage.json and the encrypted
// files it lists, plain data or tar parts, with the times the list records.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "forge/key_material.h"
#include "forge/tar_writer.h"

namespace forge {

// One file of a module's list.
struct NextListedFile {
  std::string fileName;  // the encrypted file in the module folder (fileName)
  std::string path;      // where it belongs below the module's output folder (information.path)
  // The plaintext, unless tarEntries is not empty: then a tar archive of them.
  std::string data;
  std::vector<TarEntry> tarEntries;
  TarFormat tarFormat = TarFormat::Ustar;
  // st_atim.tv_sec and st_mtim.tv_sec as recorded; JSON values, so a list can also hold what a
  // phone should never write (-5, 1.5, text). Unset leaves that record out; with both unset
  // there is no stat member at all, unless `stat` gives one.
  std::optional<Json::Value> atime, mtime;
  // st_atim.tv_nsec and st_mtim.tv_nsec as recorded beside the seconds; unset writes 0.
  std::optional<Json::Value> atimeNsec, mtimeNsec;
  std::optional<Json::Value> stat;  // the whole stat member, written as given
  // Members of the element beside fileName and information, written as given ("isUserTar",
  // "isBigFile", "isLongPath").
  Json::Value flags = Json::Value(Json::objectValue);
  bool stored = true;               // false: listed, but no file is written (a missing file)
};

struct NextModule {
  std::string moduleName;          // moduleName
  std::string moduleType = "app";  // module_type: the folder below "files"
  // The folder below "files" when it is not called after the type ("NEXT_APP" modules lie under
  // files/APPLICATION).
  std::optional<std::string> folderType;
  // False: the module's files and its manage.json are stored as they are (a backup made
  // without a password).
  bool encrypted = true;
  // A twin instance N: module_name is "<moduleName>:N", and the module's table name and folder
  // are "<moduleName>_N".
  std::optional<int> appIndex;
  std::vector<NextListedFile> files;
  // Written (encrypted) as manage.json instead of the list made from `files`, whose files are
  // still stored.
  std::optional<std::string> manageJsonText;
  bool writeManageJson = true;
  bool plainManageJson = false;  // manage.json stored unencrypted
  bool writeFolder = true;  // false: the module is in the descriptor only
  size_t ivLength = 16;
  uint64_t seed = 0;  // module salt and IV; 0 takes one from the module's position
};

struct NextBackupPlan {
  NextKeyOptions keys;
  int encryptionType = 1;
  std::vector<NextModule> modules;
  Json::Value headerMembers;  // an object: further BackupFileHeaderInfo members
};

struct WrittenNextBackup {
  NextBackupKeys keys;
  std::vector<NextModuleKeys> moduleKeys;  // in the order of the modules
  std::vector<std::filesystem::path> moduleFolders;
};

// The name the descriptor reader gives the module: moduleName, or "<moduleName>_N" for a twin.
std::string NextModuleTableName(const NextModule& module);
// The manage.json list of the module's files.
Json::Value ManageJsonValue(const NextModule& module);

// Writes backupDir/.info.json and the module folders. Throws std::runtime_error when a file
// cannot be written.
WrittenNextBackup WriteNextBackup(const std::filesystem::path& backupDir,
                                  const NextBackupPlan& plan);

}  // namespace forge
