// The app-type list of an opened backup folder: the modules whose data can be found, plus a twin
// entry for WeChat when the backup holds its cloned app, then the resources of a classic backup:
// "K_资源文件" for each media kind K whose folder holds files and "安装包_资源文件" when the backup
// folder holds installation packages. Entry texts form a small protocol with the extract
// command: a plain module name, the name with the twin suffix "_分身", or a resource name with
// the resource suffix "_资源文件".
//
// Every text here is in the ANSI code page: the suffixes and messages are converted at run time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/fpath.h"
#include "base/fstring.h"
#include "core/huawei_backup_handler.h"

struct AppTypeList {
  // The loaded handler; null when loading failed or no module's data was found.
  std::shared_ptr<HuaweiBackupHandler> handler;
  // Module names as the module table stores them, sorted by name (byte order of their UTF-8
  // text); a WeChat module with twin data is followed by its name with the twin suffix;
  // resource entries come after the apps, in the order they were added.
  std::vector<FString> entries;
  // The entry to select: the first WeChat entry, else the first entry; -1 when there is none.
  int selected = -1;
  // Empty on success, else the message to show ("配置文件解析失败！" or "未发现可解析的数据文件！").
  std::string message;
};

// A handler for the folder, set up as the dialog's and with its descriptor loaded; null when the
// descriptor does not load.
std::shared_ptr<HuaweiBackupHandler> LoadBackupHandler(const FPath& backupDir);

// Builds and loads a handler for the folder and lists the modules whose data exists. Why a module
// was passed over is said on standard error, the first 20 lines and then how many more.
AppTypeList BuildAppTypeList(const FPath& backupDir);

// The folder holds "info.xml" or ".info.json" (any kind of entry): it names a backup to load.
bool FolderHoldsDescriptor(const FPath& folder);

// What an app-type entry asks for: the module name without its marker suffix, and which suffix
// was cut. The twin suffix is tested first; at most one flag is set.
struct AppTypeChoice {
  FString moduleName;
  bool twin = false;
  bool resource = false;
};
AppTypeChoice ParseAppTypeEntry(const FString& entry);

// Whether the choice names something of the loaded backup, so that it may reach the locator: a
// module of its module table, or for a resource entry any name that is one plain path component
// (the resource locator decides). An empty name, ".", "..", or one holding '/', '\' or a zero
// byte never does.
bool ChoiceNamesModule(HuaweiBackupHandler& handler, const AppTypeChoice& choice);

// The two marker suffixes in the ANSI code page now in force.
std::string TwinSuffixAnsi();
std::string ResourceSuffixAnsi();
