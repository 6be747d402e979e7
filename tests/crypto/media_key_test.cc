// The key and cipher of listed media files: the first 16 bytes of SHA-256 (FIPS 180-2
// examples) and AES-128-CTR streamed from a file, pinned to NIST SP 800-38A F.5.1.
#include <gtest/gtest.h>

#include <string>

#include "crypto/ciphers.h"
#include "crypto/media_key.h"
#include "forge/descriptor_writer.h"
#include "forge/forge_crypto.h"
#include "forge/temp_dir.h"

namespace {

using forge::Unhex;

TEST(MediaFileKey, FirstHalfOfSha256) {
  EXPECT_EQ(forge::HexEncode(MediaFileKey("abc")), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(forge::HexEncode(MediaFileKey("")), "e3b0c44298fc1c149afbf4c8996fb924");
  // Secrets are raw bytes: a zero byte is part of them.
  EXPECT_NE(MediaFileKey(std::string("a\0b", 3)), MediaFileKey("a"));
}

std::string Streamed(CipherId cipher, const std::string& key, const std::string& iv,
                     const std::string& stored, bool* ok) {
  forge::TempDir dir;
  forge::WriteDescriptorFile(dir / "file.enc", stored);
  std::string out;
  *ok = DecryptFileToSink(cipher, key, iv, FPath::FromAnsi((dir / "file.enc").string()),
                          [&out](const char* data, int32_t count) {
                            if (data != nullptr) out.append(data, static_cast<size_t>(count));
                            return true;
                          });
  return out;
}

TEST(Aes128CtrStream, KnownAnswerAndCounterCarry) {
  const std::string key = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::string counter = Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const std::string plain = Unhex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const std::string cipher = Unhex(
      "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
      "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee");
  bool ok = false;
  EXPECT_EQ(Streamed(CipherId::Aes128Ctr, key, counter, cipher, &ok), plain);
  EXPECT_TRUE(ok);
  EXPECT_EQ(forge::CtrEncrypt(key, counter, plain), cipher);

  // The counter block is one big-endian 128-bit number: from all ones it carries into zero.
  const std::string allOnes(16, '\xFF');
  const std::string data = forge::PatternBytes(7, 0, 100);
  const std::string stored = forge::CtrEncrypt(key, allOnes, data);
  EXPECT_EQ(Streamed(CipherId::Aes128Ctr, key, allOnes, stored, &ok), data);
  EXPECT_EQ(forge::CtrEncrypt(key, std::string(16, '\0'), data.substr(16)), stored.substr(16));
}

TEST(Aes128CtrStream, RefusesKeysOfOtherLengths) {
  const std::string iv(16, 'i');
  for (size_t length : {0, 15, 17, 24, 32}) {
    bool ok = true;
    EXPECT_EQ(Streamed(CipherId::Aes128Ctr, std::string(length, 'k'), iv, "data", &ok), "");
    EXPECT_FALSE(ok) << length;
  }
  bool ok = true;
  Streamed(CipherId::Aes128Ctr, std::string(16, 'k'), std::string(12, 'i'), "data", &ok);
  EXPECT_FALSE(ok);
}

}  // namespace
