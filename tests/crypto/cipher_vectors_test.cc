// Known-answer tests of the buffer ciphers and of the test forge's encryptors: AES-GCM test
// cases of McGrew & Viega, "The Galois/Counter Mode of Operation", and AES-256-CTR from
// NIST SP 800-38A, F.5.5 (its decryption, F.5.6, uses the same data).
#include <gtest/gtest.h>

#include <string>

#include "crypto/ciphers.h"
#include "forge/forge_crypto.h"

namespace {

using forge::Unhex;

const char kGcmPlain64[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const char kGcmPlain60[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";

struct GcmVector {
  const char* name;
  const char* key;
  const char* iv;
  const char* aad;
  const char* plain;
  const char* cipher;
  const char* tag;
};

const GcmVector kGcmVectors[] = {
    {"test case 3 (AES-128)", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "",
     kGcmPlain64,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"test case 9 (AES-192)", "feffe9928665731c6d6a8f9467308308feffe9928665731c",
     "cafebabefacedbaddecaf888", "", kGcmPlain64,
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
     "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710acade256",
     "9924a7c8587336bfb118024db8674a14"},
    {"test case 15 (AES-256, 12-byte IV)",
     "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", "", kGcmPlain64,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"test case 18 (AES-256, 60-byte IV)",
     "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
     "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2", kGcmPlain60,
     "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf4"
     "0fc0c3b780f244452da3ebf1c5d82cdea2418997200ef82e44ae7e3f",
     "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
};

TEST(GcmDecryptBuffer, KnownAnswers) {
  for (const GcmVector& v : kGcmVectors) {
    const std::string key = Unhex(v.key), iv = Unhex(v.iv), plain = Unhex(v.plain);
    const std::string cipher = Unhex(v.cipher), tag = Unhex(v.tag);
    EXPECT_EQ(GcmDecryptBuffer(key, iv, cipher), plain) << v.name;

    // The tag is decrypted like any data and never checked: a damaged one changes nothing
    // before it.
    const FString withTag = GcmDecryptBuffer(key, iv, cipher + tag);
    ASSERT_EQ(withTag.size(), cipher.size() + tag.size()) << v.name;
    EXPECT_EQ(withTag.substr(0, plain.size()), plain) << v.name;
    std::string badTag = tag;
    badTag[0] ^= 1;
    EXPECT_EQ(GcmDecryptBuffer(key, iv, cipher + badTag).substr(0, plain.size()), plain)
        << v.name;

    // A head of the data decrypts alone, as the plaintext probe uses it.
    EXPECT_EQ(GcmDecryptBuffer(key, iv, cipher.substr(0, 32)), plain.substr(0, 32)) << v.name;
  }
}

TEST(GcmDecryptAuthenticated, KnownAnswersAndDamage) {
  for (const GcmVector& v : kGcmVectors) {
    const std::string key = Unhex(v.key), iv = Unhex(v.iv), plain = Unhex(v.plain);
    const std::string sealed = Unhex(v.cipher) + Unhex(v.tag);
    FString out;
    // The backups carry no additional authenticated data: a tag made over some does not fit.
    const bool withAad = *v.aad != '\0';
    EXPECT_EQ(GcmDecryptAuthenticated(key, iv, sealed, &out), !withAad) << v.name;
    EXPECT_EQ(out, plain) << v.name;

    // A flipped byte anywhere fails the check; the plaintext still comes back, damaged only
    // where the ciphertext was.
    for (const size_t at : {size_t{0}, plain.size() - 1, sealed.size() - 1}) {
      std::string damaged = sealed;
      damaged[at] ^= 0x20;
      EXPECT_FALSE(GcmDecryptAuthenticated(key, iv, damaged, &out)) << v.name << " at " << at;
      ASSERT_EQ(out.size(), plain.size()) << v.name;
      std::string expected = plain;
      if (at < plain.size()) expected[at] ^= 0x20;
      EXPECT_EQ(out, expected) << v.name << " at " << at;
    }
  }
}

TEST(GcmDecryptAuthenticated, EmptyPlaintextAndShortInput) {
  // Test cases 1 and 13: zero key, zero 12-byte IV, no plaintext; only the tag is checked.
  const std::string iv(12, '\0');
  FString out("stale");
  EXPECT_TRUE(GcmDecryptAuthenticated(std::string(16, '\0'), iv,
                                      Unhex("58e2fccefa7e3061367f1d57a4e7455a"), &out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(GcmDecryptAuthenticated(std::string(32, '\0'), iv,
                                      Unhex("530f8afbc74536b9a963b4f1c4cb738b"), &out));
  EXPECT_FALSE(GcmDecryptAuthenticated(std::string(32, '\0'), iv,
                                       Unhex("530f8afbc74536b9a963b4f1c4cb738c"), &out));
  // Shorter than a tag, a key no GCM cipher takes, an empty IV: nothing to check.
  out = "stale";
  EXPECT_FALSE(GcmDecryptAuthenticated(std::string(32, 'k'), iv, std::string(15, 'x'), &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(GcmDecryptAuthenticated(std::string(20, 'k'), iv, std::string(48, 'x'), &out));
  EXPECT_FALSE(GcmDecryptAuthenticated(std::string(32, 'k'), "", std::string(48, 'x'), &out));
  EXPECT_EQ(out, "");
}

TEST(ForgeGcmEncrypt, KnownAnswers) {
  for (const GcmVector& v : kGcmVectors) {
    EXPECT_EQ(forge::HexEncode(forge::GcmEncrypt(Unhex(v.key), Unhex(v.iv), Unhex(v.plain),
                                                 Unhex(v.aad))),
              std::string(v.cipher) + v.tag)
        << v.name;
  }
}

const char kCtrKey[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char kCtrCounter[] = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const char kCtrPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kCtrCipher[] =
    "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
    "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6";

TEST(CtrDecryptBuffer, KnownAnswer) {
  const std::string key = Unhex(kCtrKey), iv = Unhex(kCtrCounter);
  const std::string plain = Unhex(kCtrPlain), cipher = Unhex(kCtrCipher);
  EXPECT_EQ(CtrDecryptBuffer(key, iv, cipher), plain);
  // Not a whole number of blocks: CTR is a stream, the result is as long as the data.
  EXPECT_EQ(CtrDecryptBuffer(key, iv, cipher.substr(0, 37)), plain.substr(0, 37));
}

TEST(ForgeCtrEncrypt, KnownAnswer) {
  EXPECT_EQ(forge::HexEncode(forge::CtrEncrypt(Unhex(kCtrKey), Unhex(kCtrCounter),
                                               Unhex(kCtrPlain))),
            kCtrCipher);
}

TEST(GcmDecryptBuffer, SixteenByteIvIsUsedWhole) {
  const std::string key = Unhex(kGcmVectors[2].key);
  const std::string iv16 = Unhex("000102030405060708090a0b0c0d0e0f");
  const std::string plain("SQLite format 3\0 and more plaintext behind it", 45);
  const std::string sealed = forge::GcmEncrypt(key, iv16, plain);
  EXPECT_EQ(GcmDecryptBuffer(key, iv16, sealed).substr(0, plain.size()), plain);
  // Cut to the default 12 bytes the IV names another counter sequence.
  EXPECT_NE(GcmDecryptBuffer(key, iv16.substr(0, 12), sealed).substr(0, plain.size()), plain);
}

TEST(BufferCiphers, RefuseWhatTheCipherCannotTake) {
  const std::string data(48, 'x');
  struct Case {
    const char* what;
    bool gcm;
    size_t keyLength;
    size_t ivLength;
    size_t dataLength;
  } cases[] = {
      {"GCM, 20-byte key", true, 20, 12, 48},
      {"GCM, 33-byte key", true, 33, 12, 48},
      {"GCM, empty key", true, 0, 12, 48},
      {"GCM, empty data", true, 32, 12, 0},
      {"GCM, empty IV", true, 32, 0, 48},
      {"GCM, IV longer than OpenSSL takes", true, 32, 4096, 48},
      {"CTR, 31-byte key", false, 31, 16, 48},
      {"CTR, 16-byte key", false, 16, 16, 48},
      {"CTR, 12-byte IV", false, 32, 12, 48},
      {"CTR, 17-byte IV", false, 32, 17, 48},
  };
  for (const Case& c : cases) {
    const std::string key(c.keyLength, 'k'), iv(c.ivLength, 'i');
    const std::string_view in(data.data(), c.dataLength);
    const FString out = c.gcm ? GcmDecryptBuffer(key, iv, in) : CtrDecryptBuffer(key, iv, in);
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

}  // namespace
