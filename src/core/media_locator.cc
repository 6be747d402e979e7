#include "core/media_locator.h"

#include <algorithm>
#include <string_view>

#include "base/apple_double.h"
#include "base/codepage.h"
#include "platform/file_system.h"

namespace {

constexpr std::string_view kApkSuffix = ".apk";

FPath FolderIfItHoldsFiles(const FPath& backupDir, const FString& name) {
  FPath folder = backupDir;
  folder.Append(name.c_str());
  // Files a Mac left beside the media are none of them.
  if (folder.empty() || !platform::HoldsRegularFileBelow(folder.Native(), IsAppleDoubleName)) {
    return FPath();
  }
  return folder;
}

}  // namespace

const char* MediaKindAlias(const FString& kind) {
  if (kind == "photo") return "pictures";
  if (kind == "video") return "movies";
  if (kind == "audio") return "audios";
  return nullptr;
}

FPath LocateMediaKind(const HuaweiBackupHandler& handler, const FString& kind) {
  if (handler.m_generation != BackupGeneration::kClassic || kind.empty()) return FPath();
  FPath folder = FolderIfItHoldsFiles(handler.m_backupDir, kind);
  if (!folder.empty()) return folder;
  if (const char* alias = MediaKindAlias(kind)) {
    return FolderIfItHoldsFiles(handler.m_backupDir, FString(alias));
  }
  return FPath();
}

bool IsMediaKind(const HuaweiBackupHandler& handler, const FString& name) {
  return std::find(handler.m_mediaKinds.begin(), handler.m_mediaKinds.end(), name) !=
         handler.m_mediaKinds.end();
}

std::vector<std::string> LocateInstallPackages(const HuaweiBackupHandler& handler) {
  std::vector<std::string> packages;
  if (handler.m_generation != BackupGeneration::kClassic || handler.m_backupDir.empty()) return packages;
  for (std::string& name : platform::ListRegularFiles(handler.m_backupDir.Native())) {
    if (!IsAppleDoubleName(name) && name.size() > kApkSuffix.size() &&
        name.compare(name.size() - kApkSuffix.size(), kApkSuffix.size(), kApkSuffix) == 0) {
      packages.push_back(std::move(name));
    }
  }
  std::sort(packages.begin(), packages.end());
  return packages;
}

std::string InstallPackagesNameAnsi() {
  return AnsiFromUtf8("安装包");
}
