/*
 * Lays out a whole HarmonyOS NEXT test backup from a plan. Backup keys are made first, then each
 * module gets keys derived from them, an entry for the descriptor and, if wanted, a folder under
 * files/ with manage.json and its data files. The descriptor is written last, once the module
 * entries are gathered, so an exception on the way leaves folders without it. The returned lists
 * run parallel to the plan's modules.
 */
#include "forge/next_backup.h"

#include <fstream>
#include <stdexcept>

#include "forge/descriptor_writer.h"
#include "forge/module_file.h"

namespace forge {
namespace {

void Check(bool ok, const std::filesystem::path& path) {
  if (!ok) throw std::runtime_error("forge: cannot write " + path.string());
}

bool WritePlain(const std::string& bytes, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a failed flush shows in the state tested next.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

std::string NextModuleTableName(const NextModule& module) {
  // Index 0 counts as no index: "app" with 0 stays "app", with 2 it becomes "app_2".
  if (module.appIndex && *module.appIndex > 0) {
    return module.moduleName + "_" + std::to_string(*module.appIndex);
  }
  return module.moduleName;
}

Json::Value ManageJsonValue(const NextModule& module) {
  Json::Value list(Json::arrayValue);
  for (const NextListedFile& file : module.files) {
    Json::Value element(Json::objectValue);
    element["fileName"] = file.fileName;
    Json::Value& information = element["information"] = Json::Value(Json::objectValue);
    information["path"] = file.path;
    // A given stat is taken whole and the separate times are ignored. Otherwise each time is
    // written only if its seconds are set; nanoseconds alone produce nothing.
    if (file.stat) {
      information["stat"] = *file.stat;
    } else if (file.atime || file.mtime) {
      Json::Value& stat = information["stat"] = Json::Value(Json::objectValue);
      stat["st_size"] = static_cast<Json::UInt64>(file.data.size());
      if (file.atime) stat["st_atim"]["tv_sec"] = *file.atime;
      if (file.atime) stat["st_atim"]["tv_nsec"] = file.atimeNsec.value_or(0);
      if (file.mtime) stat["st_mtim"]["tv_sec"] = *file.mtime;
      if (file.mtime) stat["st_mtim"]["tv_nsec"] = file.mtimeNsec.value_or(0);
    }
    // Copied last, so a flag named like an earlier member, such as fileName, replaces it.
    for (const std::string& name : file.flags.getMemberNames()) element[name] = file.flags[name];
    list.append(std::move(element));
  }
  return list;
}

WrittenNextBackup WriteNextBackup(const std::filesystem::path& backupDir,
                                  const NextBackupPlan& plan) {
  WrittenNextBackup written;
  written.keys = MakeNextBackupKeys(plan.keys);

  InfoJson info;
  ApplyNextKeys(written.keys, &info);
  info.encryptionType = plan.encryptionType;
  info.headerMembers = plan.headerMembers;
  for (size_t i = 0; i < plan.modules.size(); ++i) {
    const NextModule& module = plan.modules[i];
    // Seed 0 means none given: the module at index 3 then uses 1003, so modules left at the
    // default differ in salt and IV.
    const uint64_t seed = module.seed != 0 ? module.seed : 1000 + i;
    const NextModuleKeys keys = MakeNextModuleKeys(written.keys, module.ivLength, seed);
    written.moduleKeys.push_back(keys);

    InfoJsonModule entry;
    entry.moduleName = module.moduleName;
    entry.encryptionSalt = keys.encryptionSalt;
    entry.encryptionIv = keys.encryptionIv;
    entry.moduleType = module.moduleType;
    entry.appName = module.moduleName;
    if (module.appIndex) {
      // An index of 0 is written here too, while the folder name takes a suffix only above 0.
      entry.appIndex = *module.appIndex;
      entry.instanceName = module.moduleName + ":" + std::to_string(*module.appIndex);
    }
    info.modules.push_back(entry);

    const std::filesystem::path folder = backupDir / "files" /
                                         module.folderType.value_or(module.moduleType) /
                                         NextModuleTableName(module);
    // Recorded before the check below, so a module without a folder still has its slot here and
    // its entry in the descriptor.
    written.moduleFolders.push_back(folder);
    if (!module.writeFolder) continue;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    Check(!ec, folder);

    // One key and IV serve manage.json and the module's files alike.
    const ModuleCipher cipher = NextModuleCipher(keys, plan.encryptionType);
    if (module.writeManageJson) {
      const std::string list =
          module.manageJsonText ? *module.manageJsonText : RenderJson(ManageJsonValue(module));
      const std::filesystem::path path = folder / "manage.json";
      if (module.plainManageJson || !module.encrypted) {
        Check(WritePlain(list, path), path);
      } else {
        Check(WriteModuleFile(cipher, list, path), path);
      }
    }
    for (const NextListedFile& file : module.files) {
      // Skipped on disk only; a manage.json generated from the plan still names the file.
      if (!file.stored) continue;
      const std::filesystem::path path = folder / file.fileName;
      if (!module.encrypted) {
        std::string plain = file.data;
        if (!file.tarEntries.empty()) Check(WriteTarToMemory(file.tarFormat, file.tarEntries, plain), path);
        Check(WritePlain(plain, path), path);
        continue;
      }
      Check(file.tarEntries.empty()
                ? WriteModuleFile(cipher, file.data, path)
                : WriteTarModuleFile(cipher, path, file.tarFormat, file.tarEntries),
            path);
    }
  }
  WriteInfoJson(backupDir, info);
  return written;
}

}  // namespace forge
