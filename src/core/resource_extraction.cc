#include "core/resource_extraction.h"

#include <vector>

#include "base/diag.h"
#include "core/media_locator.h"
#include "core/module_locator.h"
#include "crypto/backup_secret.h"
#include "crypto/file_decryptor.h"
#include "crypto/password_check.h"
#include "extract/install_packages.h"
#include "extract/media_kind.h"

namespace {

std::vector<MediaKindFolder> KindFolders(const HuaweiBackupHandler& handler) {
  std::vector<MediaKindFolder> kinds;
  for (const FString& kind : handler.m_mediaKinds) {
    FPath folder = LocateMediaKind(handler, kind);
    if (!folder.empty()) kinds.push_back({kind, std::move(folder)});
  }
  return kinds;
}

// The secret listed media files are keyed from, grown from the password keys are derived from
// (the typed one, or the default one the backup declares). Listed files carry no check of their
// own, so a password that fails a check the backup carries gives no secret: they would be
// written as noise.
// `proven` tells whether a check the backup carries fitted the password.
FString MediaSecret(HuaweiBackupHandler& handler, bool* proven) {
  const FString password = KeyPassword(handler);
  const PasswordVerdict verdict =
      password.empty() ? PasswordVerdict::kMisfit : CheckPassword(handler, password).verdict;
  *proven = verdict == PasswordVerdict::kFits;
  BackupSecret secret;
  if (verdict == PasswordVerdict::kMisfit || !FindBackupSecret(handler, password, &secret)) {
    DiagPrintf("Backup password err. \n");
    ++handler.m_passwordFailures;
    *proven = false;
    return FString();
  }
  // The stretch that fitted is the one every module key of this run grows from.
  if (secret.iterations != 0) handler.m_keyIterations = secret.iterations;
  return secret.secret;
}

}  // namespace

bool LocateResource(const HuaweiBackupHandler& handler, const FString& name) {
  if (IsMediaKind(handler, name)) return !LocateMediaKind(handler, name).empty();
  if (name == InstallPackagesNameAnsi()) return !LocateInstallPackages(handler).empty();
  return !LocateModule(handler, name, false, nullptr).empty();
}

ResourceRun ExtractResource(HuaweiBackupHandler& handler, const FString& name,
                            const FPath& outputFolder) {
  if (IsMediaKind(handler, name)) {
    const std::vector<MediaKindFolder> kinds = KindFolders(handler);
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i].kind != name) continue;
      const int32_t failuresBefore = handler.m_passwordFailures;
      bool proven = false;
      const FString secret = MediaSecret(handler, &proven);
      ResourceRun run = ExtractMediaKind(handler, kinds, i, outputFolder, secret);
      // Under a password the backup's own check proved, an unlisted file that no key decrypts
      // to plausible data (a photo: the head test knows no image) says nothing about the
      // password.
      if (proven) handler.m_passwordFailures = failuresBefore;
      return run;
    }
    return {};
  }
  if (name == InstallPackagesNameAnsi()) {
    return CopyInstallPackages(handler.m_backupDir, LocateInstallPackages(handler), outputFolder,
                               FPath::FromAnsi(InstallPackagesNameAnsi()), handler.m_run,
                               handler.m_manifest);
  }
  return {};
}
