// CipherRangeReader: the plaintext of a module file read at any offset must be the bytes the
// whole file decrypts to (as OpenSSL encrypted them), for AES-CTR with its 128-bit counter and
// for GCM's keystream, whose counter counts in its low 32 bits only.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "crypto/cipher_range.h"
#include "forge/forge_crypto.h"
#include "forge/key_material.h"
#include "forge/temp_dir.h"

namespace {

FPath PathOf(const std::filesystem::path& p) { return FPath::FromAnsi(p.string()); }

// What the reader answers for `count` bytes at `offset`, as a string; "<failed>" for -1.
std::string ReadRange(CipherRangeReader& reader, uint64_t offset, size_t count) {
  std::string out(count, '\0');
  const int64_t n = reader.ReadAt(offset, out.data(), count);
  if (n < 0) return "<failed>";
  out.resize(static_cast<size_t>(n));
  return out;
}

// Offsets on and off block boundaries, reads within a block, across blocks and the end.
const std::pair<uint64_t, size_t> kRanges[] = {
    {0, 1},     {0, 16},     {1, 15},      {15, 2},     {16, 16},    {17, 100},
    {4095, 4099}, {65530, 70000}, {99990, 10}, {99990, 100}, {100000, 5}, {123456, 7},
};

TEST(CipherRangeReader, ReadsAtAnyOffsetWhatTheWholeFileDecryptsTo) {
  forge::KeyMaterialRng rng(11);
  const std::string plain = forge::PatternBytes(5, 0, 100000);
  struct Case {
    const char* what;
    CipherId cipher;
    std::string key, iv;
  } cases[] = {
      {"AES-256-CTR", CipherId::Aes256Ctr, rng.Bytes(32), rng.Bytes(16)},
      // From all ones the counter carries through every one of its 128 bits.
      {"AES-256-CTR carrying", CipherId::Aes256Ctr, rng.Bytes(32), std::string(16, '\xFF')},
      {"AES-128-CTR", CipherId::Aes128Ctr, rng.Bytes(16), rng.Bytes(16)},
      {"AES-256-GCM, 12-byte IV", CipherId::Aes256Gcm, rng.Bytes(32), rng.Bytes(12)},
      {"AES-256-GCM, 16-byte IV", CipherId::Aes256Gcm, rng.Bytes(32), rng.Bytes(16)},
      {"AES-128-GCM, 16-byte IV", CipherId::Aes128Gcm, rng.Bytes(16), rng.Bytes(16)},
  };
  forge::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool gcm = IsGcmCipher(c.cipher);
    const std::filesystem::path stored = dir / "stored";
    ASSERT_TRUE(forge::WriteEncryptedFile(gcm ? forge::FileCipher::Gcm : forge::FileCipher::Ctr,
                                          c.key, c.iv, plain, stored));
    CipherRangeReader reader;
    ASSERT_TRUE(reader.Open(c.cipher, c.key, c.iv, PathOf(stored)));
    EXPECT_EQ(reader.PlainSize(), plain.size());
    for (const auto& [offset, count] : kRanges) {
      const std::string want = offset < plain.size() ? plain.substr(offset, count) : "";
      EXPECT_TRUE(ReadRange(reader, offset, count) == want) << offset << " +" << count;
    }
  }
}

// The low 32 bits of GCM's first counter block for this key and IV, found without the reader:
// OpenSSL's GCM encrypts a zero block to AES(K, block), AES decryption gives the block back.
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

TEST(CipherRangeReader, GcmCounterWrapsWithinItsLow32Bits) {
  // A 16-byte IV goes through GHASH, so its counter can start anywhere; one that wraps within
  // the first 4 MiB turns up about once in 16000 IVs.
  constexpr uint64_t kBlocksBeforeWrap = uint64_t{1} << 18;
  const std::string key(32, 'W');
  forge::KeyMaterialRng rng(19);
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
  const std::string plain = forge::PatternBytes(9, 0, static_cast<size_t>(wrapAt) + 100003);
  ASSERT_TRUE(forge::WriteEncryptedFile(forge::FileCipher::Gcm, key, iv, plain, dir / "stored"));
  CipherRangeReader reader;
  ASSERT_TRUE(reader.Open(CipherId::Aes256Gcm, key, iv, PathOf(dir / "stored")));
  const std::pair<uint64_t, size_t> ranges[] = {
      {wrapAt - 16, 32}, {wrapAt - 5, 40}, {wrapAt, 16}, {wrapAt + 3, 1000}, {wrapAt - 70000, 90000},
  };
  for (const auto& [offset, count] : ranges) {
    EXPECT_TRUE(ReadRange(reader, offset, count) == plain.substr(offset, count))
        << offset << " +" << count << ", the wrap at " << wrapAt;
  }
}

TEST(CipherRangeReader, RefusesWhatItCannotRead) {
  forge::TempDir dir;
  const std::string key(32, 'k');
  ASSERT_TRUE(forge::WriteEncryptedFile(forge::FileCipher::Ctr, key, std::string(16, 'i'),
                                        "some bytes", dir / "ctr"));
  forge::WriteEncryptedFile(forge::FileCipher::Ctr, key, std::string(16, 'i'), "short",
                            dir / "short");  // 5 bytes: no room for a GCM tag
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* what;
    CipherId cipher;
    std::string key, iv;
    std::filesystem::path input;
  } cases[] = {
      {"a CTR IV of 12 bytes", CipherId::Aes256Ctr, key, std::string(12, 'i'), dir / "ctr"},
      {"a key too short", CipherId::Aes256Ctr, key.substr(0, 16), std::string(16, 'i'), dir / "ctr"},
      {"a GCM file shorter than its tag", CipherId::Aes256Gcm, key, std::string(12, 'i'),
       dir / "short"},
      {"a folder", CipherId::Aes256Ctr, key, std::string(16, 'i'), dir / "folder"},
      {"no file", CipherId::Aes256Ctr, key, std::string(16, 'i'), dir / "missing"},
  };
  for (const Case& c : cases) {
    CipherRangeReader reader;
    EXPECT_FALSE(reader.Open(c.cipher, c.key, c.iv, PathOf(c.input))) << c.what;
    char byte;
    EXPECT_EQ(reader.ReadAt(0, &byte, 1), -1) << c.what;
  }
}

}  // namespace
