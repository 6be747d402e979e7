// CtrFileReader: the stream cipher of listed media files pulled into the caller's buffer,
// pinned to NIST SP 800-38A F.5.1 and F.5.5 whatever the read sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "crypto/ctr_file_reader.h"
#include "forge/descriptor_writer.h"
#include "forge/forge_crypto.h"
#include "forge/temp_dir.h"

namespace {

using forge::Unhex;

FPath PathOf(const std::filesystem::path& p) { return FPath::FromAnsi(p.string()); }

const std::string kPlain = Unhex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");

TEST(CtrFileReader, KnownAnswersInAnyReadSize) {
  const std::string counter = Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const std::string key128 = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
  // From all ones the 128-bit counter carries into zero.
  const std::string allOnes(16, '\xFF');
  const std::string pattern = forge::PatternBytes(7, 0, 100);
  const std::string carried = forge::CtrEncrypt(key128, allOnes, pattern.substr(0, 16)) +
                              forge::CtrEncrypt(key128, std::string(16, '\0'), pattern.substr(16));
  struct Case {
    const char* what;
    CipherId cipher;
    std::string key, iv, stored, plain;
  } cases[] = {
      {"F.5.1 AES-128", CipherId::Aes128Ctr, key128, counter,
       Unhex("874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
             "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee"),
       kPlain},
      {"F.5.5 AES-256", CipherId::Aes256Ctr,
       Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"), counter,
       Unhex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
             "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"),
       kPlain},
      {"counter carry", CipherId::Aes128Ctr, key128, allOnes, carried, pattern},
      {"empty file", CipherId::Aes128Ctr, key128, counter, "", ""},
  };
  forge::TempDir dir;
  for (const Case& c : cases) {
    forge::WriteDescriptorFile(dir / "file.enc", c.stored);
    for (size_t readSize : {1, 5, 16, 17, 64, 4096}) {
      SCOPED_TRACE(std::string(c.what) + " / reads of " + std::to_string(readSize));
      CtrFileReader reader;
      ASSERT_TRUE(reader.Open(c.cipher, c.key, c.iv, PathOf(dir / "file.enc")));
      std::string plain;
      std::string buffer(readSize, '\0');
      for (int64_t n; (n = reader.Read(buffer.data(), buffer.size())) != 0;) {
        ASSERT_GT(n, 0);
        // Only the last read of a file comes back short.
        ASSERT_TRUE(static_cast<size_t>(n) == readSize ||
                    plain.size() + static_cast<size_t>(n) == c.plain.size());
        plain.append(buffer.data(), static_cast<size_t>(n));
      }
      EXPECT_EQ(forge::HexEncode(plain), forge::HexEncode(c.plain));
      EXPECT_EQ(reader.Read(buffer.data(), buffer.size()), 0);
    }
  }
}

TEST(CtrFileReader, Refusals) {
  forge::TempDir dir;
  forge::WriteDescriptorFile(dir / "file.enc", "ciphertext");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* what;
    CipherId cipher;
    size_t keyLength, ivLength;
    const char* input;
  } cases[] = {
      {"a GCM cipher", CipherId::Aes128Gcm, 16, 16, "file.enc"},
      {"AES-128 with a 32-byte key", CipherId::Aes128Ctr, 32, 16, "file.enc"},
      {"AES-256 with a 16-byte key", CipherId::Aes256Ctr, 16, 16, "file.enc"},
      {"no key", CipherId::Aes128Ctr, 0, 16, "file.enc"},
      {"an IV of 12 bytes", CipherId::Aes128Ctr, 16, 12, "file.enc"},
      {"a missing file", CipherId::Aes128Ctr, 16, 16, "absent"},
      {"a folder", CipherId::Aes128Ctr, 16, 16, "folder"},
      // Opened without waiting for a writer, then refused.
      {"a FIFO", CipherId::Aes128Ctr, 16, 16, "fifo"},
      {"no path", CipherId::Aes128Ctr, 16, 16, ""},
  };
  for (const Case& c : cases) {
    CtrFileReader reader;
    const FPath input = *c.input ? PathOf(dir / c.input) : FPath();
    EXPECT_FALSE(reader.Open(c.cipher, std::string(c.keyLength, 'k'), std::string(c.ivLength, 'i'),
                             input))
        << c.what;
    char byte = 0;
    EXPECT_EQ(reader.Read(&byte, 1), -1) << c.what;
  }
  CtrFileReader reader;
  ASSERT_TRUE(reader.Open(CipherId::Aes128Ctr, std::string(16, 'k'), std::string(16, 'i'),
                          PathOf(dir / "file.enc")));
  EXPECT_FALSE(reader.Open(CipherId::Aes128Ctr, std::string(16, 'k'), std::string(16, 'i'),
                           PathOf(dir / "file.enc")));
}

}  // namespace
