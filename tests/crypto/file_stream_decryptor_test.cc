// FileStreamDecryptor, one key for many files: every file of a sequence — sound, damaged, cut,
// shorter than a tag, empty, larger than a read — must give the plaintext and check that
// DecryptFileToSink gives, whatever came before it on the same decryptor and whatever the read
// size; what it cannot open (a folder, a missing file) is refused without spoiling the next.
#include "crypto/file_stream_decryptor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "forge/forge_crypto.h"
#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;

FPath PathOf(const fs::path& p) { return FPath::FromAnsi(p.string()); }

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

struct Result {
  bool ok = false;
  std::string plain;
  FileCheck check = FileCheck::kUnchecked;
};

Result Reference(CipherId cipher, const std::string& key, const std::string& iv,
                 const fs::path& path) {
  Result r;
  r.ok = DecryptFileToSink(
      cipher, key, iv, PathOf(path),
      [&r](const char* data, int32_t count) {
        if (data != nullptr) r.plain.append(data, static_cast<size_t>(count));
        return true;
      },
      &r.check);
  return r;
}

Result Streamed(FileStreamDecryptor& decryptor, const fs::path& path, size_t readSize) {
  Result r;
  if (!decryptor.Open(PathOf(path))) return r;
  std::vector<char> buffer(readSize);
  while (true) {
    const int64_t n = decryptor.Read(buffer.data(), buffer.size());
    if (n < 0) return r;
    if (n == 0) break;
    r.plain.append(buffer.data(), static_cast<size_t>(n));
  }
  r.ok = decryptor.Finish(&r.check);
  return r;
}

TEST(FileStreamDecryptor, GivesWhatTheWholeFileDecryptionGivesForEveryFileOfASequence) {
  forge::TempDir tmp;
  const std::string key = forge::PatternBytes(1, 0, 32);
  struct Cipher {
    const char* what;
    CipherId id;
    forge::FileCipher forge;
    std::string iv;
  } ciphers[] = {
      {"GCM, 12-byte IV", CipherId::Aes256Gcm, forge::FileCipher::Gcm, forge::PatternBytes(2, 0, 12)},
      {"GCM, 16-byte IV", CipherId::Aes256Gcm, forge::FileCipher::Gcm, forge::PatternBytes(3, 0, 16)},
      {"CTR", CipherId::Aes256Ctr, forge::FileCipher::Ctr, forge::PatternBytes(4, 0, 16)},
  };
  for (const Cipher& c : ciphers) {
    SCOPED_TRACE(c.what);
    const auto sealed = [&](const std::string& plain) {
      return forge::Encrypt(c.forge, key, c.iv, plain);
    };
    const std::string big = forge::PatternBytes(5, 0, 700001);
    std::string flipped = sealed(forge::PatternBytes(6, 0, 5000));
    flipped[100] ^= 1;
    std::string badTag = sealed(forge::PatternBytes(7, 0, 300));
    badTag.back() ^= 1;
    const std::string sound = sealed(forge::PatternBytes(8, 0, 4000));
    const std::vector<std::pair<const char*, std::string>> files = {
        {"sound", sound},
        {"a byte flipped", flipped},
        {"sound after a damaged one", sealed(forge::PatternBytes(9, 0, 20))},
        {"the tag flipped", badTag},
        {"larger than several reads", sealed(big)},
        {"cut inside the data", sealed(big).substr(0, 300000)},
        {"cut inside the tag", sound.substr(0, sound.size() - 5)},
        {"shorter than a tag", std::string("0123456789")},
        {"empty", std::string()},
        {"empty plaintext", sealed(std::string())},
        {"one byte", sealed("x")},
    };
    for (size_t readSize : {size_t{4096}, size_t{256} << 10, size_t{5000} + 16}) {
      SCOPED_TRACE("reads of " + std::to_string(readSize));
      FileStreamDecryptor decryptor;
      ASSERT_TRUE(decryptor.SetKey(c.id, key, c.iv));
      for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        const fs::path path = tmp / "stored";
        WriteBytes(path, bytes);
        const Result expected = Reference(c.id, key, c.iv, path);
        const Result got = Streamed(decryptor, path, readSize);
        EXPECT_EQ(got.ok, expected.ok);
        EXPECT_EQ(got.check, expected.check);
        EXPECT_TRUE(got.plain == expected.plain) << got.plain.size() << " bytes, expected "
                                                 << expected.plain.size();
      }
      // Not opened: a folder, a missing file; the next file is decrypted as ever.
      EXPECT_FALSE(decryptor.Open(PathOf(tmp.path())));
      EXPECT_FALSE(decryptor.Open(PathOf(tmp / "missing")));
      WriteBytes(tmp / "stored", sound);
      const Result after = Streamed(decryptor, tmp / "stored", readSize);
      EXPECT_TRUE(after.ok);
      EXPECT_EQ(after.plain, forge::PatternBytes(8, 0, 4000));
    }
  }
}

TEST(FileStreamDecryptor, RefusesKeysAndIvsThatDoNotFitTheCipher) {
  const struct {
    CipherId cipher;
    size_t key, iv;
    bool fits;
  } cases[] = {
      {CipherId::Aes256Gcm, 32, 12, true},  {CipherId::Aes256Gcm, 32, 0, false},
      {CipherId::Aes256Gcm, 16, 12, false}, {CipherId::Aes256Ctr, 32, 16, true},
      {CipherId::Aes256Ctr, 32, 12, false}, {CipherId::Aes128Ctr, 32, 16, false},
  };
  for (const auto& c : cases) {
    FileStreamDecryptor decryptor;
    EXPECT_EQ(decryptor.SetKey(c.cipher, std::string(c.key, 'k'), std::string(c.iv, 'v')), c.fits)
        << c.key << " / " << c.iv;
  }
}

}  // namespace
