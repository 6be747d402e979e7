// From the backup password, the descriptor's key material and a module's salt to the candidate
// keys of that module's files.
//
// Passwords are stretched with PBKDF2-HMAC-SHA-256 to 32 bytes, with 10000 or 5000 iterations.
// Most classic descriptors do not say which count the phone used, so up to two candidates come
// out and the caller keeps the one whose trial decryption looks like plaintext. A wrapped
// per-backup key (info.xml e_perbackupkey, .info.json backupKey) is unwrapped with AES-256-GCM
// under the stretched password; its tag is not looked at here (the password check before a run,
// password_check.h, verifies it).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/fstring.h"

class HuaweiBackupHandler;

// One candidate file key. An empty key means no candidate, even when iterations is set.
struct FileKeyCandidate {
  FString key;
  int32_t iterations = 0;  // the count applied to the password on the way to this key
};

// PBKDF2 (RFC 8018) with HMAC-SHA-256 over the password and salt bytes (zero bytes allowed,
// either may be empty), 32 bytes long. Empty for iterations <= 0 or when OpenSSL fails.
FString Pbkdf2Sha256(std::string_view password, std::string_view salt, int32_t iterations);

// How many PBKDF2 runs Pbkdf2Sha256 has started in this process, so that tests and benchmarks
// can tell whether a key was derived afresh.
uint64_t Pbkdf2RunCount();

// Fills `first` and `second` (both reset first; neither may be null) from the handler's key
// material, the password and the module salt:
//   classic with e_perbackupkey: unwrap under PBKDF2(password, pwSalt, 10000) for the first and
//     5000 for the second candidate, then stretch the per-backup key over the module salt (10000
//     when encrypt_openssl, else 5000), or in OpenSSL mode hex-decode it;
//   classic without, encrypt_openssl true: PBKDF2(password, moduleSalt, 10000 / 5000);
//   classic without, encrypt_openssl false: one candidate, PBKDF2(password, moduleSalt, 5000);
//   HarmonyOS NEXT: unwrap backupKey under PBKDF2(password, backupSalt, 10000), then one
//     candidate PBKDF2(backupKey, moduleSalt, 10000).
// In the first two classic cases m_keyIterations picks the candidates: 0 both, 10000 or 5000
// that one only, anything else none. Key material too short to hold a wrapped key gives no
// candidate. False only for a malformed e_perbackupkey or pwkey_salt (with a diagnostic line).
bool GenerateFileKey(const HuaweiBackupHandler& handler, std::string_view password,
                     std::string_view moduleSalt, FileKeyCandidate* first,
                     FileKeyCandidate* second);
