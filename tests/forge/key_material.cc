/*
 * Derives matching sets of key texts and file keys from a password and a seed. A backup-level
 * builder makes the descriptor texts and, where the scheme has one, the wrapped backup key; its
 * result feeds the module-level builder, which adds a salt and an IV and ends in the file key. The
 * apply functions copy just the descriptor texts and flags, so whoever reads them has to derive
 * the keys again. Results depend on the order of random draws: a reordered or added draw changes
 * the bytes a seed gives.
 */
#include "forge/key_material.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "core/huawei_backup_handler.h"
#include "forge/descriptor_writer.h"
#include "forge/forge_crypto.h"

namespace forge {
namespace {

constexpr int kLongStretch = 10000;
constexpr int kShortStretch = 5000;

bool AllHex(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Each splitmix64 step yields eight bytes, lowest first, and what is left of the last word is
// dropped. Bytes(12) thus takes two steps and discards four bytes, so Bytes(12) followed by
// Bytes(4) differs from Bytes(16).
std::string KeyMaterialRng::Bytes(size_t count) {
  std::string out;
  out.reserve(count + 8);
  while (out.size() < count) {
    uint64_t x = (m_state += 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    for (int i = 0; i < 8 && out.size() < count; ++i) {
      out.push_back(static_cast<char>(x >> (8 * i)));
    }
  }
  return out;
}

std::string ForgePbkdf2(const std::string& password, const std::string& salt, int iterations) {
  std::string key(32, '\0');
  // OpenSSL returns 1 on success. Anything else aborts the process, so callers use the 32 bytes
  // without a check.
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), 32,
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    std::fprintf(stderr, "forge: PBKDF2 failed\n");
    std::abort();
  }
  return key;
}

ClassicBackupKeys MakeClassicBackupKeys(const ClassicKeyOptions& options) {
  ClassicBackupKeys keys;
  keys.options = options;
  switch (options.keyCase) {
    case ClassicKeyCase::A: {
      KeyMaterialRng rng(options.seed);
      const std::string passwordSalt = rng.Bytes(16);
      const std::string wrapIv = rng.Bytes(16);
      keys.perBackupKeyPlain = options.perBackupKeyPlain;
      // Drawn after the salt and the IV, so supplying a key leaves those two as the seed makes
      // them. In OpenSSL mode the random key is 64 hex digits, and that text is what gets wrapped.
      if (keys.perBackupKeyPlain.empty()) {
        keys.perBackupKeyPlain = options.openSslMode ? HexEncode(rng.Bytes(32)) : rng.Bytes(32);
      }
      const std::string kek =
          ForgePbkdf2(options.password, passwordSalt, options.passwordIterations);
      keys.perBackupKey = HexEncode(GcmEncrypt(kek, wrapIv, keys.perBackupKeyPlain));
      keys.pwKeySalt = HexEncode(passwordSalt + wrapIv);
      keys.encryptOpenSSL = options.encryptOpenSSL;
      keys.isEncryptWithOpenSSL = options.openSslMode;
      break;
    }
    case ClassicKeyCase::B:
      keys.encryptOpenSSL = true;
      break;
    case ClassicKeyCase::C:
      keys.encryptOpenSSL = false;
      break;
  }
  // Has to follow the switch, since the secret in case A is the per-backup key set there. The flag
  // in keys is tested, not the option, so B and C get a check value even with openSslMode set. 32
  // derived bytes and 32 salt bytes give 64 + 64 = 128 digits.
  if (options.withCheckMsg && !keys.isEncryptWithOpenSSL) {
    // A generator of its own, so that the other key material stays as it was without a check.
    KeyMaterialRng rng(options.seed ^ 0xC4EC);
    const std::string salt = rng.Bytes(32);
    keys.checkMsg = HexEncode(ForgePbkdf2(ClassicBackupSecret(keys), salt, kShortStretch)) +
                    HexEncode(salt);
  }
  return keys;
}

std::string ClassicBackupSecret(const ClassicBackupKeys& backup) {
  return backup.options.keyCase == ClassicKeyCase::A ? backup.perBackupKeyPlain
                                                     : backup.options.password;
}

ClassicModuleKeys MakeClassicModuleKeys(const ClassicBackupKeys& backup, uint64_t seed) {
  const ClassicKeyOptions& options = backup.options;
  KeyMaterialRng rng(seed);
  ClassicModuleKeys module;
  module.salt = rng.Bytes(32);
  module.iv = rng.Bytes(16);
  module.encMsgV3 = HexEncode(module.salt) + HexEncode(module.iv);
  switch (options.keyCase) {
    case ClassicKeyCase::A:
      // In case A this is the count that unwraps the per-backup key; the stretch to the file key
      // below takes its own count from encryptOpenSSL.
      module.iterations = options.passwordIterations;
      if (options.openSslMode) {
        // The file key is the per-backup key's hex text decoded; an odd last digit is lost.
        const std::string& text = backup.perBackupKeyPlain;
        // For 65 digits, 65 & ~1 is 64, which decodes to 32 bytes. Text with any non-hex character
        // leaves fileKey empty.
        if (AllHex(text)) module.fileKey = Unhex(text.substr(0, text.size() & ~size_t{1}));
      } else {
        module.fileKey = ForgePbkdf2(backup.perBackupKeyPlain, module.salt,
                                     options.encryptOpenSSL ? kLongStretch : kShortStretch);
      }
      break;
    case ClassicKeyCase::B:
      module.iterations = options.passwordIterations;
      module.fileKey = ForgePbkdf2(options.password, module.salt, options.passwordIterations);
      break;
    case ClassicKeyCase::C:
      module.iterations = kShortStretch;
      module.fileKey = ForgePbkdf2(options.password, module.salt, kShortStretch);
      break;
  }
  return module;
}

void ApplyClassicKeys(const ClassicBackupKeys& backup, HuaweiBackupHandler* handler) {
  handler->m_generation = BackupGeneration::kClassic;
  handler->m_keyInfo.perBackupKey = backup.perBackupKey;
  handler->m_keyInfo.pwKeySalt = backup.pwKeySalt;
  handler->m_keyInfo.encryptOpenSSL = backup.encryptOpenSSL;
  handler->m_keyInfo.checkMsg = backup.checkMsg;
  handler->m_encryptWithOpenSSL = backup.isEncryptWithOpenSSL;
}

void ApplyClassicKeys(const ClassicBackupKeys& backup, InfoXml* info) {
  info->perBackupKey = backup.perBackupKey;
  info->pwKeySalt = backup.pwKeySalt;
  info->encryptOpenSSL = backup.encryptOpenSSL;
  info->checkMsg = backup.checkMsg;
  info->isEncryptWithOpenSSL = backup.isEncryptWithOpenSSL;
}

NextBackupKeys MakeNextBackupKeys(const NextKeyOptions& options) {
  KeyMaterialRng rng(options.seed);
  NextBackupKeys keys;
  keys.options = options;
  const std::string salt = rng.Bytes(options.backupSaltLength);
  keys.backupKeyPlain = rng.Bytes(options.backupKeyLength);
  const std::string unused = rng.Bytes(12);
  const std::string wrapIv = rng.Bytes(16);
  const std::string kek = ForgePbkdf2(options.password, salt, kLongStretch);
  // The wrap IV is stored in the clear ahead of the ciphertext because unwrapping needs it. With
  // the default 32-byte key the blob is 12 + 16 + 32 + 16 = 76 bytes before base64.
  keys.backupKey = Base64Encode(unused + wrapIv + GcmEncrypt(kek, wrapIv, keys.backupKeyPlain));
  keys.backupSalt = Base64Encode(salt);
  keys.backupIv = Base64Encode(rng.Bytes(16));
  return keys;
}

NextModuleKeys MakeNextModuleKeys(const NextBackupKeys& backup, size_t ivLength, uint64_t seed) {
  KeyMaterialRng rng(seed);
  NextModuleKeys module;
  module.salt = rng.Bytes(32);
  module.iv = rng.Bytes(ivLength);
  module.encryptionSalt = Base64Encode(module.salt);
  module.encryptionIv = Base64Encode(module.iv);
  // The raw bytes of the unwrapped backup key serve as the PBKDF2 password here, not the user's
  // password.
  module.fileKey = ForgePbkdf2(backup.backupKeyPlain, module.salt, kLongStretch);
  return module;
}

void ApplyNextKeys(const NextBackupKeys& backup, HuaweiBackupHandler* handler) {
  handler->m_generation = BackupGeneration::kNext;
  handler->m_keyInfo.backupKey = backup.backupKey;
  handler->m_keyInfo.backupSalt = backup.backupSalt;
  handler->m_keyInfo.backupIv = backup.backupIv;
}

void ApplyNextKeys(const NextBackupKeys& backup, InfoJson* info) {
  info->backupKey = backup.backupKey;
  info->backupSalt = backup.backupSalt;
  info->backupIv = backup.backupIv;
}

bool ModuleUsesGcm(int encryptType) { return encryptType == 1 || encryptType == 2; }

std::string ModuleFileIv(int encryptType, bool openSslMode, const std::string& iv) {
  // A 16-byte IV with type 1 in OpenSSL mode comes back as its first 12 bytes; with type 3 it
  // stays at 16. An IV of 12 bytes or fewer is returned unchanged.
  if (ModuleUsesGcm(encryptType) && openSslMode && iv.size() > 12) return iv.substr(0, 12);
  return iv;
}

}  // namespace forge
