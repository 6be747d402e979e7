#include "crypto/key_derivation.h"

#include <gtest/gtest.h>

#include <string>

#include "core/huawei_backup_handler.h"
#include "crypto/codecs.h"
#include "forge/descriptor_writer.h"
#include "forge/forge_crypto.h"
#include "forge/key_material.h"
#include "forge/temp_dir.h"

namespace {

using forge::ClassicKeyCase;
using forge::Unhex;

// PBKDF2-HMAC-SHA256 vectors of RFC 7914, section 11 (64-byte outputs; a 32-byte output is
// the first block, so their first half).
TEST(Pbkdf2Sha256, Rfc7914Vectors) {
  struct Case {
    const char* password;
    const char* salt;
    int32_t iterations;
    const char* dk64;
  } cases[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const Case& c : cases) {
    const uint64_t before = Pbkdf2RunCount();
    EXPECT_EQ(forge::HexEncode(Pbkdf2Sha256(c.password, c.salt, c.iterations)),
              std::string(c.dk64, 64))
        << c.password;
    EXPECT_EQ(Pbkdf2RunCount() - before, 1u);
  }
}

TEST(Pbkdf2Sha256, ZeroBytesAndEmptyInputsAreBytes) {
  // The SHA-256 counterpart of RFC 6070's "pass\0word" / "sa\0lt" vector (first 16 bytes).
  const std::string password("pass\0word", 9), salt("sa\0lt", 5);
  EXPECT_EQ(forge::HexEncode(Pbkdf2Sha256(password, salt, 4096)).substr(0, 32),
            "89b69d0516f829893c696226650a8687");
  EXPECT_EQ(Pbkdf2Sha256("", "", 1), forge::ForgePbkdf2("", "", 1));
  EXPECT_EQ(Pbkdf2Sha256("", "", 1).size(), 32u);
}

TEST(Pbkdf2Sha256, NoIterationsNoKey) {
  const uint64_t before = Pbkdf2RunCount();
  EXPECT_EQ(Pbkdf2Sha256("password", "salt", 0), "");
  EXPECT_EQ(Pbkdf2Sha256("password", "salt", -10000), "");
  EXPECT_EQ(Pbkdf2RunCount(), before);
}

// What a candidate should come back as.
enum class Want {
  kNone,      // untouched: empty key, iterations 0
  kRight,     // the module's file key
  kWrong,     // some other 32-byte key
  kEmptySet,  // no key, but its iterations set
};

void ExpectCandidate(const FileKeyCandidate& got, Want want, int32_t iterations,
                     const std::string& fileKey, const std::string& what) {
  switch (want) {
    case Want::kNone:
      EXPECT_TRUE(got.key.empty()) << what;
      EXPECT_EQ(got.iterations, 0) << what;
      return;
    case Want::kRight:
      EXPECT_FALSE(fileKey.empty()) << what;
      EXPECT_EQ(forge::HexEncode(got.key), forge::HexEncode(fileKey)) << what;
      break;
    case Want::kWrong:
      EXPECT_EQ(got.key.size(), 32u) << what;
      EXPECT_NE(got.key, fileKey) << what;
      break;
    case Want::kEmptySet:
      EXPECT_TRUE(got.key.empty()) << what;
      break;
  }
  EXPECT_EQ(got.iterations, iterations) << what;
}

// Candidates as a caller might leave them from an earlier module.
void Soil(FileKeyCandidate* a, FileKeyCandidate* b) {
  *a = {FString("stale first"), 77};
  *b = {FString("stale second"), 88};
}

TEST(GenerateFileKey, ClassicSchemesRoundTrip) {
  const std::string kNonHex = std::string(60, 'a') + "zz11";
  struct Case {
    const char* what;
    ClassicKeyCase keyCase;
    int passwordIterations;
    bool encryptOpenSSL;
    bool openSslMode;
    std::string perBackupKeyPlain;
    int32_t preference;
    Want first, second;
    uint64_t runs;
  } cases[] = {
      {"A, 10000, both", ClassicKeyCase::A, 10000, true, false, "", 0, Want::kRight, Want::kWrong,
       4},
      {"A, 5000, module stretch 5000, both", ClassicKeyCase::A, 5000, false, false, "", 0,
       Want::kWrong, Want::kRight, 4},
      {"A, 10000 preferred", ClassicKeyCase::A, 10000, true, false, "", 10000, Want::kRight,
       Want::kNone, 2},
      {"A, 5000 preferred", ClassicKeyCase::A, 5000, true, false, "", 5000, Want::kNone,
       Want::kRight, 2},
      {"A, other preference", ClassicKeyCase::A, 10000, true, false, "", 7, Want::kNone,
       Want::kNone, 0},
      {"A, OpenSSL mode", ClassicKeyCase::A, 10000, true, true, "", 0, Want::kRight,
       Want::kEmptySet, 2},
      {"A, OpenSSL mode, 5000", ClassicKeyCase::A, 5000, false, true, "", 5000, Want::kNone,
       Want::kRight, 1},
      {"A, OpenSSL mode, upper-case hex", ClassicKeyCase::A, 10000, true, true,
       "0123456789ABCDEF0123456789ABCDEFFEDCBA9876543210FEDCBA9876543210", 10000,
       Want::kRight, Want::kNone, 1},
      {"A, OpenSSL mode, key text not hex", ClassicKeyCase::A, 10000, true, true, kNonHex, 0,
       Want::kEmptySet, Want::kEmptySet, 2},
      {"B, 10000, both", ClassicKeyCase::B, 10000, true, false, "", 0, Want::kRight, Want::kWrong,
       2},
      {"B, 5000, both", ClassicKeyCase::B, 5000, true, false, "", 0, Want::kWrong, Want::kRight,
       2},
      {"B, 10000 preferred", ClassicKeyCase::B, 10000, true, false, "", 10000, Want::kRight,
       Want::kNone, 1},
      {"B, 5000 preferred", ClassicKeyCase::B, 5000, true, false, "", 5000, Want::kNone,
       Want::kRight, 1},
      {"B, other preference", ClassicKeyCase::B, 10000, true, false, "", 1, Want::kNone,
       Want::kNone, 0},
      {"C", ClassicKeyCase::C, 5000, false, false, "", 0, Want::kRight, Want::kNone, 1},
      {"C ignores a 10000 preference", ClassicKeyCase::C, 5000, false, false, "", 10000,
       Want::kRight, Want::kNone, 1},
      {"C ignores any preference", ClassicKeyCase::C, 5000, false, false, "", 42, Want::kRight,
       Want::kNone, 1},
  };
  uint64_t seed = 100;
  for (const Case& c : cases) {
    forge::ClassicKeyOptions options;
    options.keyCase = c.keyCase;
    options.password = "\xC3\xDC\xC2\xEB-secret";  // GBK bytes, as typed
    options.passwordIterations = c.passwordIterations;
    options.encryptOpenSSL = c.encryptOpenSSL;
    options.openSslMode = c.openSslMode;
    options.perBackupKeyPlain = c.perBackupKeyPlain;
    options.seed = ++seed;
    const forge::ClassicBackupKeys backup = forge::MakeClassicBackupKeys(options);
    const forge::ClassicModuleKeys module = forge::MakeClassicModuleKeys(backup, seed * 31);
    ASSERT_EQ(module.encMsgV3.size(), 96u);

    HuaweiBackupHandler handler(FPath{});
    forge::ApplyClassicKeys(backup, &handler);
    handler.m_keyIterations = c.preference;

    FileKeyCandidate first, second;
    Soil(&first, &second);
    const uint64_t before = Pbkdf2RunCount();
    // The module salt as the driver takes it: the first 64 digits of encMsgV3.
    ASSERT_TRUE(GenerateFileKey(handler, options.password,
                                HexDecode(module.encMsgV3.substr(0, 64)), &first, &second))
        << c.what;
    EXPECT_EQ(Pbkdf2RunCount() - before, c.runs) << c.what;
    ExpectCandidate(first, c.first, c.keyCase == ClassicKeyCase::C ? 5000 : 10000,
                    module.fileKey, std::string(c.what) + ": first");
    ExpectCandidate(second, c.second, 5000, module.fileKey, std::string(c.what) + ": second");
  }
}

TEST(GenerateFileKey, WrongPasswordStillGivesCandidates) {
  forge::ClassicKeyOptions options;
  const forge::ClassicBackupKeys backup = forge::MakeClassicBackupKeys(options);
  const forge::ClassicModuleKeys module = forge::MakeClassicModuleKeys(backup, 9);
  HuaweiBackupHandler handler(FPath{});
  forge::ApplyClassicKeys(backup, &handler);
  FileKeyCandidate first, second;
  ASSERT_TRUE(GenerateFileKey(handler, "not the password", module.salt, &first, &second));
  ExpectCandidate(first, Want::kWrong, 10000, module.fileKey, "first");
  ExpectCandidate(second, Want::kWrong, 5000, module.fileKey, "second");
}

TEST(GenerateFileKey, MalformedWrappedKeyMaterial) {
  const forge::ClassicBackupKeys good = forge::MakeClassicBackupKeys({});
  ASSERT_EQ(good.perBackupKey.size(), 96u);  // a 32-byte key and its tag: the minimum
  ASSERT_EQ(good.pwKeySalt.size(), 64u);
  struct Case {
    const char* what;
    std::string perBackupKey;
    std::string pwKeySalt;
  } cases[] = {
      {"e_perbackupkey of 95 digits", good.perBackupKey.substr(0, 95), good.pwKeySalt},
      {"pwkey_salt of 63 digits", good.perBackupKey, good.pwKeySalt.substr(0, 63)},
      {"pwkey_salt of 65 digits", good.perBackupKey, good.pwKeySalt + "0"},
      {"pwkey_salt missing", good.perBackupKey, ""},
  };
  for (const Case& c : cases) {
    HuaweiBackupHandler handler(FPath{});
    forge::ApplyClassicKeys(good, &handler);
    handler.m_keyInfo.perBackupKey = c.perBackupKey;
    handler.m_keyInfo.pwKeySalt = c.pwKeySalt;
    FileKeyCandidate first, second;
    Soil(&first, &second);
    const uint64_t before = Pbkdf2RunCount();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(GenerateFileKey(handler, "Passw0rd", std::string(32, 's'), &first, &second))
        << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "info.xml parser PerBackupKey or PWKeySalt err . \n")
        << c.what;
    EXPECT_EQ(Pbkdf2RunCount(), before) << c.what;
    ExpectCandidate(first, Want::kNone, 0, "", c.what);
    ExpectCandidate(second, Want::kNone, 0, "", c.what);
  }
}

TEST(GenerateFileKey, TooShortWrappedKeyGivesNoKey) {
  const forge::ClassicBackupKeys good = forge::MakeClassicBackupKeys({});
  struct Case {
    const char* what;
    std::string perBackupKey;
    std::string pwKeySalt;
  } cases[] = {
      // 96 characters, but only ten bytes of hexadecimal among them: shorter than the tag.
      {"wrapped key shorter than its tag", std::string(20, 'a') + std::string(76, 'z'),
       good.pwKeySalt},
      {"wrap IV not hexadecimal", good.perBackupKey, good.pwKeySalt.substr(0, 32) +
                                                         std::string(32, '-')},
  };
  for (const Case& c : cases) {
    HuaweiBackupHandler handler(FPath{});
    forge::ApplyClassicKeys(good, &handler);
    handler.m_keyInfo.perBackupKey = c.perBackupKey;
    handler.m_keyInfo.pwKeySalt = c.pwKeySalt;
    FileKeyCandidate first, second;
    EXPECT_TRUE(GenerateFileKey(handler, "Passw0rd", std::string(32, 's'), &first, &second))
        << c.what;
    ExpectCandidate(first, Want::kEmptySet, 10000, "", c.what);
    ExpectCandidate(second, Want::kEmptySet, 5000, "", c.what);
  }
}

TEST(GenerateFileKey, NextGenerationRoundTrip) {
  forge::NextKeyOptions options;
  options.password = "harmony pass";
  const forge::NextBackupKeys backup = forge::MakeNextBackupKeys(options);
  const forge::NextModuleKeys module = forge::MakeNextModuleKeys(backup, 12, 5);

  // The first twelve bytes of the decoded backupKey are not used.
  std::string blob = Base64Decode(backup.backupKey);
  for (size_t i = 0; i < 12; ++i) blob[i] = static_cast<char>(0xA5 ^ i);
  const std::string otherPrefix = forge::Base64Encode(blob);

  struct Case {
    const char* what;
    std::string backupKey;
    std::string backupIv;
    std::string password;
    int32_t preference;
    Want first;
    uint64_t runs;
  } cases[] = {
      {"plain", backup.backupKey, backup.backupIv, options.password, 0, Want::kRight, 2},
      {"preference ignored", backup.backupKey, backup.backupIv, options.password, 5000,
       Want::kRight, 2},
      {"unused bytes changed", otherPrefix, backup.backupIv, options.password, 0, Want::kRight, 2},
      {"backupIv missing", backup.backupKey, "", options.password, 0, Want::kRight, 2},
      {"wrong password", backup.backupKey, backup.backupIv, "wrong", 0, Want::kWrong, 2},
      {"blob of 27 bytes", forge::Base64Encode(blob.substr(0, 27)), backup.backupIv,
       options.password, 0, Want::kNone, 0},
      {"no backupKey", "", backup.backupIv, options.password, 0, Want::kNone, 0},
  };
  for (const Case& c : cases) {
    HuaweiBackupHandler handler(FPath{});
    forge::ApplyNextKeys(backup, &handler);
    handler.m_keyInfo.backupKey = c.backupKey;
    handler.m_keyInfo.backupIv = c.backupIv;
    handler.m_keyIterations = c.preference;
    FileKeyCandidate first, second;
    Soil(&first, &second);
    const uint64_t before = Pbkdf2RunCount();
    EXPECT_TRUE(GenerateFileKey(handler, c.password, Base64Decode(module.encryptionSalt), &first,
                                &second))
        << c.what;
    EXPECT_EQ(Pbkdf2RunCount() - before, c.runs) << c.what;
    ExpectCandidate(first, c.first, 10000, module.fileKey, c.what);
    ExpectCandidate(second, Want::kNone, 0, module.fileKey, c.what);
  }
}

TEST(GenerateFileKey, UnreadDescriptorGivesNoCandidate) {
  const forge::ClassicBackupKeys backup = forge::MakeClassicBackupKeys({});
  HuaweiBackupHandler handler(FPath{});
  forge::ApplyClassicKeys(backup, &handler);
  handler.m_generation = BackupGeneration::kUnknown;
  FileKeyCandidate first, second;
  Soil(&first, &second);
  const uint64_t before = Pbkdf2RunCount();
  EXPECT_TRUE(GenerateFileKey(handler, "Passw0rd", std::string(32, 's'), &first, &second));
  EXPECT_EQ(Pbkdf2RunCount(), before);
  ExpectCandidate(first, Want::kNone, 0, "", "first");
  ExpectCandidate(second, Want::kNone, 0, "", "second");
}

}  // namespace

namespace {

// The forge's key texts, written into descriptors and read back by the real readers, still
// lead to the module's file key.
TEST(GenerateFileKey, KeyMaterialReadBackFromWrittenDescriptors) {
  forge::TempDir dir;
  {
    forge::ClassicKeyOptions options;
    options.passwordIterations = 5000;
    options.encryptOpenSSL = false;
    const forge::ClassicBackupKeys backup = forge::MakeClassicBackupKeys(options);
    const forge::ClassicModuleKeys module = forge::MakeClassicModuleKeys(backup, 3);
    forge::InfoXml info;
    forge::ApplyClassicKeys(backup, &info);
    info.modules.push_back({"com.example.app", module.encMsgV3, ""});
    forge::WriteInfoXml(dir / "classic", info);

    HuaweiBackupHandler handler(FPath::FromAnsi((dir / "classic").string()));
    ASSERT_TRUE(handler.LoadDescriptor());
    const auto record = handler.FindModule("com.example.app");
    ASSERT_NE(record, nullptr);
    FileKeyCandidate first, second;
    const FString moduleSalt = HexDecode(record->encMsgV3.substr(0, 64));
    ASSERT_TRUE(GenerateFileKey(handler, options.password, moduleSalt, &first, &second));
    ExpectCandidate(first, Want::kWrong, 10000, module.fileKey, "classic first");
    ExpectCandidate(second, Want::kRight, 5000, module.fileKey, "classic second");
  }
  {
    const forge::NextBackupKeys backup = forge::MakeNextBackupKeys({});
    const forge::NextModuleKeys module = forge::MakeNextModuleKeys(backup, 16, 4);
    forge::InfoJson info;
    forge::ApplyNextKeys(backup, &info);
    forge::InfoJsonModule entry;
    entry.moduleName = "com.example.notes";
    entry.encryptionSalt = module.encryptionSalt;
    entry.encryptionIv = module.encryptionIv;
    entry.moduleType = "harmony";
    info.modules.push_back(entry);
    forge::WriteInfoJson(dir / "next", info);

    HuaweiBackupHandler handler(FPath::FromAnsi((dir / "next").string()));
    ASSERT_TRUE(handler.LoadDescriptor());
    const auto record = handler.FindModule("com.example.notes");
    ASSERT_NE(record, nullptr);
    FileKeyCandidate first, second;
    ASSERT_TRUE(GenerateFileKey(handler, backup.options.password,
                                Base64Decode(record->encryptionSalt), &first, &second));
    ExpectCandidate(first, Want::kRight, 10000, module.fileKey, "next first");
    EXPECT_EQ(Base64Decode(record->encryptionIv), module.iv);
  }
}

}  // namespace
