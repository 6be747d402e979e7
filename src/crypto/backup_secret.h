// The secret every key of a classic backup grows from, and the unwrapping of the per-backup key
// with the check its GCM tag carries.
//
// With an e_perbackupkey in info.xml the secret is the per-backup key unwrapped from it: the raw
// bytes that come out of the wrap (in OpenSSL mode the hexadecimal text, not yet decoded).
// Without one, the secret is the typed password itself. Module keys stretch the secret over the
// module salt; media files and the checkMsg value are keyed from it directly.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/fstring.h"
#include "core/huawei_backup_handler.h"

// The per-backup key unwrapped under one password stretch.
struct UnwrappedPerBackupKey {
  FString key;           // the wrap's plaintext without its tag; empty when nothing unwrapped
  bool tagFits = false;  // the wrap's GCM tag matched: the password and the stretch are right
};

// Whether e_perbackupkey and pwkey_salt have the lengths a wrapped key needs (at least 96 and
// exactly 64 digits).
bool PerBackupKeyWellFormed(const HuaweiBackupHandler::HWBACKUP_KEYINFO& keyInfo);

// Unwraps e_perbackupkey under PBKDF2(password, pwkey_salt's salt, iterations) with the wrap IV
// of pwkey_salt: one PBKDF2 run. The key comes back also when the tag does not fit (it is then
// what the wrong key decrypts to). Empty, with no PBKDF2 run, when the key material is too short
// (fewer than 96 digits of e_perbackupkey, pwkey_salt not 64).
UnwrappedPerBackupKey UnwrapPerBackupKey(const HuaweiBackupHandler::HWBACKUP_KEYINFO& keyInfo,
                                         std::string_view password, int32_t iterations);

struct BackupSecret {
  FString secret;
  // The stretch of the password whose wrap tag fitted (10000 or 5000); 0 without a wrapped key.
  int32_t iterations = 0;
};

// The backup secret of a classic backup for this password. With a wrapped key, the stretches
// that the handler's m_keyIterations allows are tried (0: 10000, then 5000; 10000 or 5000: that
// one only) and the first whose tag fits gives the secret. False, with *out emptied, for a
// backup that is not classic, malformed key material, or a password no allowed stretch fits.
bool FindBackupSecret(const HuaweiBackupHandler& handler, std::string_view password,
                      BackupSecret* out);
