// Where a classic backup keeps the phone's media and the apps' installation packages.
//
// A media kind (a row of the info.xml media table: "photo", "video", ...) keeps its files below
// a first-level folder of the backup folder named after the kind; some kinds use another name
// for it ("pictures" for photo, "movies" for video, "audios" for audio). Installation packages
// are the "*.apk" files directly in the backup folder.
#pragma once

#include <string>
#include <vector>

#include "base/fpath.h"
#include "base/fstring.h"
#include "core/huawei_backup_handler.h"

// The other folder name a kind is stored under, or null when it has none.
const char* MediaKindAlias(const FString& kind);

// The kind's folder: B/kind, else B/alias, whichever first is a folder (not a link) holding at
// least one regular file at any depth; empty when neither does or the backup is no classic one.
FPath LocateMediaKind(const HuaweiBackupHandler& handler, const FString& kind);

// True when the name is one of the backup's media kinds.
bool IsMediaKind(const HuaweiBackupHandler& handler, const FString& name);

// The installation packages: names (system bytes) of the regular files directly in the backup
// folder ending in ".apk", sorted; empty for a backup that is no classic one.
std::vector<std::string> LocateInstallPackages(const HuaweiBackupHandler& handler);

// The name of the installation-package entry ("安装包") and of its output folder, in the ANSI
// code page now in force.
std::string InstallPackagesNameAnsi();
