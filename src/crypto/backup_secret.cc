#include "crypto/backup_secret.h"

#include "crypto/ciphers.h"
#include "crypto/codecs.h"
#include "crypto/key_derivation.h"

namespace {

constexpr int32_t kLongStretch = 10000;
constexpr int32_t kShortStretch = 5000;
constexpr size_t kPerBackupKeyMinDigits = 96;
constexpr size_t kPwKeySaltDigits = 64;

}  // namespace

bool PerBackupKeyWellFormed(const HuaweiBackupHandler::HWBACKUP_KEYINFO& keyInfo) {
  return keyInfo.perBackupKey.size() >= kPerBackupKeyMinDigits &&
         keyInfo.pwKeySalt.size() == kPwKeySaltDigits;
}

UnwrappedPerBackupKey UnwrapPerBackupKey(const HuaweiBackupHandler::HWBACKUP_KEYINFO& keyInfo,
                                         std::string_view password, int32_t iterations) {
  UnwrappedPerBackupKey out;
  if (!PerBackupKeyWellFormed(keyInfo)) return out;
  const std::string_view salt(keyInfo.pwKeySalt);
  const FString passwordSalt = HexDecode(salt.substr(0, kPwKeySaltDigits / 2));
  const FString wrapIv = HexDecode(salt.substr(kPwKeySaltDigits / 2));
  const FString kek = Pbkdf2Sha256(password, passwordSalt, iterations);
  out.tagFits = GcmDecryptAuthenticated(kek, wrapIv, HexDecode(keyInfo.perBackupKey), &out.key);
  return out;
}

bool FindBackupSecret(const HuaweiBackupHandler& handler, std::string_view password,
                      BackupSecret* out) {
  *out = {};
  if (handler.m_generation != BackupGeneration::kClassic) return false;
  if (handler.m_keyInfo.perBackupKey.empty()) {
    out->secret = FString(password);
    return true;
  }
  const int32_t preference = handler.m_keyIterations;
  for (const int32_t iterations : {kLongStretch, kShortStretch}) {
    if (preference != 0 && preference != iterations) continue;
    UnwrappedPerBackupKey unwrapped = UnwrapPerBackupKey(handler.m_keyInfo, password, iterations);
    if (unwrapped.tagFits) {
      *out = {std::move(unwrapped.key), iterations};
      return true;
    }
  }
  return false;
}
