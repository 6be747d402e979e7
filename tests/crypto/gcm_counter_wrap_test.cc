// GCM counts its blocks in the low 32 bits of the counter block only, wrapping around; a file
// whose counter wraps part way must still decrypt exactly as OpenSSL's GCM encrypted it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "crypto/ciphers.h"
#include "forge/forge_crypto.h"
#include "forge/key_material.h"
#include "forge/temp_dir.h"

namespace {

constexpr uint64_t kBlocksBeforeWrap = uint64_t{1} << 18;  // 4 MiB of keystream

// The low 32 bits of the first counter block GCM uses with this key and IV: OpenSSL's GCM
// encrypts a zero block to AES(K, block), and AES decryption gives the block back.
uint32_t FirstCounterLow(const std::string& key, const std::string& iv) {
  const std::string stream = forge::GcmEncrypt(key, iv, std::string(16, '\0')).substr(0, 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char block[32];
  int n = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, block, &n, reinterpret_cast<const unsigned char*>(stream.data()), 16);
  EVP_CIPHER_CTX_free(ctx);
  return static_cast<uint32_t>(block[12]) << 24 | static_cast<uint32_t>(block[13]) << 16 |
         static_cast<uint32_t>(block[14]) << 8 | block[15];
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DecryptFile, GcmCounterWrappingInsideTheFile) {
  // A 16-byte IV goes through GHASH, so its counter can start anywhere; look for one that
  // wraps within the first 4 MiB (about one IV in 16000).
  const std::string key(32, 'K');
  forge::KeyMaterialRng rng(7);
  std::string iv;
  uint32_t low = 0;
  for (int tries = 0; tries < 1000000; ++tries) {
    iv = rng.Bytes(16);
    low = FirstCounterLow(key, iv);
    if (low >= (uint64_t{1} << 32) - kBlocksBeforeWrap) break;
  }
  ASSERT_GE(low, (uint64_t{1} << 32) - kBlocksBeforeWrap) << "no IV found";
  const uint64_t wrapAt = ((uint64_t{1} << 32) - low) * 16;

  forge::TempDir dir;
  // Past the wrap point and across a chunk boundary; a size that is no multiple of 16.
  const size_t size = 4194304 + 1000003;
  const std::string plain = forge::PatternBytes(uint64_t{3}, 0, size);
  ASSERT_LT(wrapAt, size);
  ASSERT_TRUE(forge::WriteEncryptedFile(forge::FileCipher::Gcm, key, iv, plain, dir / "stored"));
  const FPath stored = FPath::FromAnsi((dir / "stored").string());

  std::string delivered;
  FileCheck check = FileCheck::kUnchecked;
  ASSERT_TRUE(DecryptFileToSink(CipherId::Aes256Gcm, key, iv, stored,
                                [&delivered](const char* data, int32_t count) {
                                  if (data != nullptr) delivered.append(data, count);
                                  return true;
                                },
                                &check));
  EXPECT_TRUE(delivered == plain) << "wrap after " << wrapAt << " bytes";
  EXPECT_EQ(check, FileCheck::kVerified);

  const FPath out = FPath::FromAnsi((dir / "out").string());
  ASSERT_TRUE(DecryptFileToFile(CipherId::Aes256Gcm, key, iv, stored, out));
  EXPECT_TRUE(ReadAll(dir / "out") == plain) << "wrap after " << wrapAt << " bytes";
}

}  // namespace
