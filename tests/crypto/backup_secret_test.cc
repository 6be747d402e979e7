#include "crypto/backup_secret.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/key_derivation.h"
#include "forge/forge_crypto.h"
#include "forge/key_material.h"

namespace {

using forge::ClassicKeyCase;

struct Backup {
  forge::ClassicBackupKeys keys;
  HuaweiBackupHandler handler{FPath{}};
};

void Make(Backup* backup, ClassicKeyCase keyCase, int passwordIterations, bool openSslMode,
          int32_t preference, uint64_t seed) {
  forge::ClassicKeyOptions options;
  options.keyCase = keyCase;
  options.password = "\xC3\xDC\xC2\xEB-secret";
  options.passwordIterations = passwordIterations;
  options.encryptOpenSSL = passwordIterations == 10000;
  options.openSslMode = openSslMode;
  options.seed = seed;
  backup->keys = forge::MakeClassicBackupKeys(options);
  forge::ApplyClassicKeys(backup->keys, &backup->handler);
  backup->handler.m_keyIterations = preference;
}

TEST(FindBackupSecret, EveryClassicKeyCase) {
  struct Case {
    const char* what;
    ClassicKeyCase keyCase;
    int passwordIterations;
    bool openSslMode;
    int32_t preference;
    bool rightPassword;
    bool found;
    int32_t iterations;  // of the secret found
    uint64_t runs;       // PBKDF2 runs the search takes
  } cases[] = {
      {"A 10000", ClassicKeyCase::A, 10000, false, 0, true, true, 10000, 1},
      {"A 5000: 10000 tried first", ClassicKeyCase::A, 5000, false, 0, true, true, 5000, 2},
      {"A 5000, 5000 preferred", ClassicKeyCase::A, 5000, false, 5000, true, true, 5000, 1},
      {"A 5000, 10000 preferred", ClassicKeyCase::A, 5000, false, 10000, true, false, 0, 1},
      {"A 10000, 5000 preferred", ClassicKeyCase::A, 10000, false, 5000, true, false, 0, 1},
      {"A, OpenSSL mode: the key text undecoded", ClassicKeyCase::A, 10000, true, 0, true, true,
       10000, 1},
      {"A, wrong password", ClassicKeyCase::A, 10000, false, 0, false, false, 0, 2},
      {"A, OpenSSL mode, wrong password", ClassicKeyCase::A, 5000, true, 0, false, false, 0, 2},
      {"B: the password", ClassicKeyCase::B, 10000, false, 0, true, true, 0, 0},
      {"C: the password", ClassicKeyCase::C, 5000, false, 0, true, true, 0, 0},
      {"B, another password: nothing to check it against", ClassicKeyCase::B, 5000, false, 0,
       false, true, 0, 0},
  };
  uint64_t seed = 40;
  for (const Case& c : cases) {
    Backup backup;
    Make(&backup, c.keyCase, c.passwordIterations, c.openSslMode, c.preference, ++seed);
    const std::string password =
        c.rightPassword ? backup.keys.options.password : std::string("not the password");

    BackupSecret secret{FString("stale"), 77};
    const uint64_t before = Pbkdf2RunCount();
    EXPECT_EQ(FindBackupSecret(backup.handler, password, &secret), c.found) << c.what;
    EXPECT_EQ(Pbkdf2RunCount() - before, c.runs) << c.what;
    EXPECT_EQ(secret.iterations, c.iterations) << c.what;
    if (!c.found) {
      EXPECT_EQ(secret.secret, "") << c.what;
    } else if (c.keyCase == ClassicKeyCase::A) {
      EXPECT_EQ(forge::HexEncode(secret.secret), forge::HexEncode(backup.keys.perBackupKeyPlain))
          << c.what;
      EXPECT_EQ(secret.secret.size(), c.openSslMode ? 64u : 32u) << c.what;
    } else {
      EXPECT_EQ(secret.secret, password) << c.what;
    }
  }
}

TEST(FindBackupSecret, DamagedWrapFitsNoPassword) {
  struct Case {
    const char* what;
    bool inSalt;  // the digit changed is in pwkey_salt, else in e_perbackupkey
    size_t at;
  } cases[] = {
      {"wrapped key", false, 3},
      {"tag", false, 95},
      {"wrap IV", true, 40},
  };
  for (const Case& c : cases) {
    Backup backup;
    Make(&backup, ClassicKeyCase::A, 10000, false, 0, 7);
    FString& text =
        c.inSalt ? backup.handler.m_keyInfo.pwKeySalt : backup.handler.m_keyInfo.perBackupKey;
    ASSERT_LT(c.at, text.size());
    text[c.at] = text[c.at] == '0' ? '1' : '0';
    BackupSecret secret;
    EXPECT_FALSE(FindBackupSecret(backup.handler, backup.keys.options.password, &secret))
        << c.what;
  }
}

TEST(FindBackupSecret, NoClassicKeyMaterial) {
  struct Case {
    const char* what;
    BackupGeneration generation;
    std::string perBackupKey;
    std::string pwKeySalt;
  } cases[] = {
      {"descriptor not read", BackupGeneration::kUnknown, "", ""},
      {"HarmonyOS NEXT", BackupGeneration::kNext, "", ""},
      {"e_perbackupkey of 95 digits", BackupGeneration::kClassic, std::string(95, 'a'), std::string(64, 'b')},
      {"pwkey_salt of 63 digits", BackupGeneration::kClassic, std::string(96, 'a'), std::string(63, 'b')},
  };
  for (const Case& c : cases) {
    HuaweiBackupHandler handler{FPath{}};
    handler.m_generation = c.generation;
    handler.m_keyInfo.perBackupKey = c.perBackupKey;
    handler.m_keyInfo.pwKeySalt = c.pwKeySalt;
    BackupSecret secret{FString("stale"), 5};
    const uint64_t before = Pbkdf2RunCount();
    EXPECT_FALSE(FindBackupSecret(handler, "password", &secret)) << c.what;
    EXPECT_EQ(Pbkdf2RunCount(), before) << c.what;
    EXPECT_EQ(secret.secret, "") << c.what;
    EXPECT_EQ(secret.iterations, 0) << c.what;
  }
}

TEST(UnwrapPerBackupKey, WrongStretchStillUnwrapsSomething) {
  Backup backup;
  Make(&backup, ClassicKeyCase::A, 5000, false, 0, 9);
  const UnwrappedPerBackupKey right =
      UnwrapPerBackupKey(backup.handler.m_keyInfo, backup.keys.options.password, 5000);
  EXPECT_TRUE(right.tagFits);
  EXPECT_EQ(right.key, backup.keys.perBackupKeyPlain);
  const UnwrappedPerBackupKey wrong =
      UnwrapPerBackupKey(backup.handler.m_keyInfo, backup.keys.options.password, 10000);
  EXPECT_FALSE(wrong.tagFits);
  EXPECT_EQ(wrong.key.size(), 32u);
  EXPECT_NE(wrong.key, backup.keys.perBackupKeyPlain);
}

}  // namespace
