#include "crypto/key_derivation.h"

#include <openssl/evp.h>

#include <atomic>
#include <climits>

#include "base/diag.h"
#include "core/huawei_backup_handler.h"
#include "crypto/ciphers.h"
#include "crypto/codecs.h"

namespace {

constexpr size_t kKeyLength = 32;
constexpr int32_t kLongStretch = 10000;
constexpr int32_t kShortStretch = 5000;
constexpr size_t kPerBackupKeyMinDigits = 96;
constexpr size_t kPwKeySaltDigits = 64;
constexpr size_t kWrapTagLength = 16;
// Decoded .info.json backupKey: 12 unused bytes, the 16-byte wrap IV, ciphertext, tag.
constexpr size_t kBackupKeyIvOffset = 12;
constexpr size_t kBackupKeyIvLength = 16;
constexpr size_t kBackupKeyBodyOffset = kBackupKeyIvOffset + kBackupKeyIvLength;

std::atomic<uint64_t> g_pbkdf2Runs{0};

// Whether the iteration preference lets the candidate of that count be made.
bool Wanted(int32_t preference, int32_t iterations) {
  return preference == 0 || preference == iterations;
}

// Case A: one candidate from the wrapped per-backup key.
void UnwrapCandidate(const HuaweiBackupHandler& handler, std::string_view password,
                     std::string_view moduleSalt, const FString& passwordSalt,
                     const FString& wrapIv, const FString& wrapped, int32_t iterations,
                     FileKeyCandidate* candidate) {
  candidate->iterations = iterations;
  const FString kek = Pbkdf2Sha256(password, passwordSalt, iterations);
  FString perBackupKey = GcmDecryptBuffer(kek, wrapIv, wrapped);
  // Too short to hold even its tag (or refused by the cipher): nothing to derive from.
  if (perBackupKey.size() < kWrapTagLength) return;
  perBackupKey.resize(perBackupKey.size() - kWrapTagLength);

  if (handler.m_encryptWithOpenSSL) {
    // OpenSSL mode: the per-backup key is the file key written out in hexadecimal.
    if (IsHexString(perBackupKey)) candidate->key = HexDecode(perBackupKey);
    return;
  }
  const int32_t moduleStretch =
      handler.m_keyInfo.encryptOpenSSL ? kLongStretch : kShortStretch;
  candidate->key = Pbkdf2Sha256(perBackupKey, moduleSalt, moduleStretch);
}

bool GenerateClassicKey(const HuaweiBackupHandler& handler, std::string_view password,
                        std::string_view moduleSalt, FileKeyCandidate* first,
                        FileKeyCandidate* second) {
  const HuaweiBackupHandler::HWBACKUP_KEYINFO& info = handler.m_keyInfo;
  const int32_t preference = handler.m_keyIterations;

  if (!info.perBackupKey.empty()) {
    if (info.perBackupKey.size() < kPerBackupKeyMinDigits ||
        info.pwKeySalt.size() != kPwKeySaltDigits) {
      DiagPrintf("info.xml parser PerBackupKey or PWKeySalt err . \n");
      return false;
    }
    const FString wrapped = HexDecode(info.perBackupKey);
    const std::string_view salt(info.pwKeySalt);
    const FString passwordSalt = HexDecode(salt.substr(0, kPwKeySaltDigits / 2));
    const FString wrapIv = HexDecode(salt.substr(kPwKeySaltDigits / 2));
    if (Wanted(preference, kLongStretch)) {
      UnwrapCandidate(handler, password, moduleSalt, passwordSalt, wrapIv, wrapped,
                      kLongStretch, first);
    }
    if (Wanted(preference, kShortStretch)) {
      UnwrapCandidate(handler, password, moduleSalt, passwordSalt, wrapIv, wrapped,
                      kShortStretch, second);
    }
    return true;
  }

  if (info.encryptOpenSSL) {
    if (Wanted(preference, kLongStretch)) {
      *first = {Pbkdf2Sha256(password, moduleSalt, kLongStretch), kLongStretch};
    }
    if (Wanted(preference, kShortStretch)) {
      *second = {Pbkdf2Sha256(password, moduleSalt, kShortStretch), kShortStretch};
    }
    return true;
  }

  // Without encrypt_openssl the phone always used 5000 iterations, whatever was preferred.
  *first = {Pbkdf2Sha256(password, moduleSalt, kShortStretch), kShortStretch};
  return true;
}

void GenerateNextKey(const HuaweiBackupHandler& handler, std::string_view password,
                     std::string_view moduleSalt, FileKeyCandidate* first) {
  const FString blob = Base64Decode(handler.m_keyInfo.backupKey);
  if (blob.size() < kBackupKeyBodyOffset) return;  // not even room for the wrap IV
  const std::string_view view(blob);
  const std::string_view wrapIv = view.substr(kBackupKeyIvOffset, kBackupKeyIvLength);
  std::string_view body = view.substr(kBackupKeyBodyOffset);
  if (body.size() >= kWrapTagLength) body.remove_suffix(kWrapTagLength);

  const FString kek =
      Pbkdf2Sha256(password, Base64Decode(handler.m_keyInfo.backupSalt), kLongStretch);
  const FString backupKeyPlain = GcmDecryptBuffer(kek, wrapIv, body);
  *first = {Pbkdf2Sha256(backupKeyPlain, moduleSalt, kLongStretch), kLongStretch};
}

}  // namespace

FString Pbkdf2Sha256(std::string_view password, std::string_view salt, int32_t iterations) {
  if (iterations <= 0 || password.size() > INT_MAX || salt.size() > INT_MAX) return {};
  g_pbkdf2Runs.fetch_add(1, std::memory_order_relaxed);
  FString key(kKeyLength, '\0');
  // OpenSSL wants real pointers even for empty inputs.
  const char* pass = password.empty() ? "" : password.data();
  const unsigned char* saltBytes =
      reinterpret_cast<const unsigned char*>(salt.empty() ? "" : salt.data());
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), saltBytes,
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(kKeyLength),
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    return {};
  }
  return key;
}

uint64_t Pbkdf2RunCount() { return g_pbkdf2Runs.load(std::memory_order_relaxed); }

bool GenerateFileKey(const HuaweiBackupHandler& handler, std::string_view password,
                     std::string_view moduleSalt, FileKeyCandidate* first,
                     FileKeyCandidate* second) {
  *first = {};
  *second = {};
  switch (handler.m_generation) {
    case BackupGeneration::kClassic:
      return GenerateClassicKey(handler, password, moduleSalt, first, second);
    case BackupGeneration::kNext:
      GenerateNextKey(handler, password, moduleSalt, first);
      return true;
    case BackupGeneration::kUnknown:
      break;
  }
  return true;  // descriptor not read: no key material, no candidate
}
