#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/ciphers.h"
#include "forge/forge_crypto.h"
#include "forge/key_material.h"
#include "forge/temp_dir.h"

namespace {

using forge::Unhex;

constexpr int32_t kMiB4 = 4194304;

// Everything a sink was handed.
struct SinkLog {
  std::vector<int32_t> chunks;
  std::string data;
  int endMarks = 0;
  bool callAfterEnd = false;
  int stopAtChunk = -1;  // answer false to this chunk (0-based)
};

ChunkSink Recorder(SinkLog* log) {
  return [log](const char* data, int32_t count) {
    if (log->endMarks > 0) log->callAfterEnd = true;
    if (data == nullptr) {
      EXPECT_EQ(count, 0);
      ++log->endMarks;
      return true;
    }
    const bool goOn = static_cast<int>(log->chunks.size()) != log->stopAtChunk;
    log->chunks.push_back(count);
    log->data.append(data, static_cast<size_t>(count));
    return goOn;
  };
}

FPath PathOf(const std::filesystem::path& p) { return FPath::FromAnsi(p.string()); }

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteRaw(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

forge::FileCipher ForgeCipherOf(CipherId id) {
  return IsGcmCipher(id) ? forge::FileCipher::Gcm : forge::FileCipher::Ctr;
}

TEST(DecryptFile, DeliversThePlaintextIn4MiBChunks) {
  struct Case {
    const char* what;
    CipherId cipher;
    size_t ivLength;
    uint64_t plainSize;
    std::vector<int32_t> chunks;
  } cases[] = {
      {"GCM, empty", CipherId::Aes256Gcm, 12, 0, {}},
      {"GCM, one byte", CipherId::Aes256Gcm, 12, 1, {1}},
      {"GCM, 16-byte IV", CipherId::Aes256Gcm, 16, 1000, {1000}},
      {"GCM, exactly 4 MiB", CipherId::Aes256Gcm, 12, kMiB4, {kMiB4}},
      {"GCM, 4 MiB + 1, 16-byte IV", CipherId::Aes256Gcm, 16, kMiB4 + 1, {kMiB4, 1}},
      {"AES-128-GCM", CipherId::Aes128Gcm, 12, 777, {777}},
      {"AES-192-GCM, 16-byte IV", CipherId::Aes192Gcm, 16, 777, {777}},
      {"CTR, empty", CipherId::Aes256Ctr, 16, 0, {}},
      {"CTR, 4 MiB + 1", CipherId::Aes256Ctr, 16, kMiB4 + 1, {kMiB4, 1}},
      {"CTR, two chunks and a tail", CipherId::Aes256Ctr, 16, 2 * kMiB4 + 5, {kMiB4, kMiB4, 5}},
  };
  forge::TempDir dir;
  uint64_t seed = 0;
  for (const Case& c : cases) {
    ++seed;
    forge::KeyMaterialRng rng(seed);
    const std::string key = rng.Bytes(CipherKeyLength(c.cipher));
    const std::string iv = rng.Bytes(c.ivLength);
    const auto stored = dir / "stored";
    forge::EncryptedFileWriter writer(ForgeCipherOf(c.cipher), key, iv, stored);
    ASSERT_TRUE(writer.WritePattern(c.plainSize, seed) && writer.Finish()) << c.what;
    const uint64_t storedSize = std::filesystem::file_size(stored);
    ASSERT_EQ(storedSize, c.plainSize + (IsGcmCipher(c.cipher) ? 16 : 0)) << c.what;

    const FileCheck sound = IsGcmCipher(c.cipher) ? FileCheck::kVerified : FileCheck::kUnchecked;
    SinkLog log;
    FileCheck check = FileCheck::kDamaged;
    ASSERT_TRUE(DecryptFileToSink(c.cipher, key, iv, PathOf(stored), Recorder(&log), &check))
        << c.what;
    EXPECT_EQ(check, sound) << c.what;
    EXPECT_EQ(log.chunks, c.chunks) << c.what;
    EXPECT_EQ(log.endMarks, 1) << c.what;
    EXPECT_FALSE(log.callAfterEnd) << c.what;
    const std::string expected = forge::PatternBytes(seed, 0, c.plainSize);
    EXPECT_TRUE(log.data == expected) << c.what;

    const auto out = dir / "out";
    check = FileCheck::kDamaged;
    ASSERT_TRUE(DecryptFileToFile(c.cipher, key, iv, PathOf(stored), PathOf(out), &check))
        << c.what;
    EXPECT_EQ(check, sound) << c.what;
    EXPECT_TRUE(ReadAll(out) == expected) << c.what;
  }
}

TEST(DecryptFile, KnownAnswerFiles) {
  // GCM test case 15 with its tag behind the ciphertext, and the SP 800-38A CTR vector.
  const std::string gcmKey =
      Unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::string gcmFile = Unhex(
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
      "b094dac5d93471bdec1a502270e3cc6c");
  const std::string gcmPlain = Unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
  const std::string ctrKey =
      Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const std::string ctrFile = Unhex(
      "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
      "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
  const std::string ctrPlain = Unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  struct Case {
    CipherId cipher;
    std::string key, iv, file, plain;
  } cases[] = {
      {CipherId::Aes256Gcm, gcmKey, Unhex("cafebabefacedbaddecaf888"), gcmFile, gcmPlain},
      {CipherId::Aes256Ctr, ctrKey, Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"), ctrFile, ctrPlain},
      // Files that end inside a block.
      {CipherId::Aes256Ctr, ctrKey, Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"),
       ctrFile.substr(0, 5), ctrPlain.substr(0, 5)},
  };
  forge::TempDir dir;
  for (const Case& c : cases) {
    WriteRaw(dir / "stored", c.file);
    SinkLog log;
    ASSERT_TRUE(DecryptFileToSink(c.cipher, c.key, c.iv, PathOf(dir / "stored"), Recorder(&log)));
    EXPECT_EQ(forge::HexEncode(log.data), forge::HexEncode(c.plain));
    ASSERT_TRUE(DecryptFileToFile(c.cipher, c.key, c.iv, PathOf(dir / "stored"),
                                  PathOf(dir / "out")));
    EXPECT_EQ(forge::HexEncode(ReadAll(dir / "out")), forge::HexEncode(c.plain));
  }
}

TEST(DecryptFile, GcmDamageIsFoundAndTheBytesStillDelivered) {
  forge::TempDir dir;
  const std::string key(32, 'K'), iv(16, 'V');
  const std::string plain = forge::PatternBytes(5, 0, kMiB4 + 5000);
  const std::string sealed = forge::GcmEncrypt(key, iv, plain);
  struct Case {
    const char* what;
    size_t at;  // the byte flipped; npos flips none
    FileCheck check;
  } cases[] = {
      {"sound", std::string::npos, FileCheck::kVerified},
      {"first byte", 0, FileCheck::kDamaged},
      {"in the second chunk", kMiB4 + 17, FileCheck::kDamaged},
      {"last byte of ciphertext", plain.size() - 1, FileCheck::kDamaged},
      {"in the tag", plain.size() + 7, FileCheck::kDamaged},
  };
  for (const Case& c : cases) {
    std::string stored = sealed;
    std::string expected = plain;
    if (c.at != std::string::npos) {
      stored[c.at] ^= 0x01;
      if (c.at < plain.size()) expected[c.at] ^= 0x01;  // CTR keystream: the same bit flips
    }
    WriteRaw(dir / "stored", stored);
    SinkLog log;
    FileCheck check = FileCheck::kUnchecked;
    ASSERT_TRUE(DecryptFileToSink(CipherId::Aes256Gcm, key, iv, PathOf(dir / "stored"),
                                  Recorder(&log), &check))
        << c.what;
    EXPECT_EQ(check, c.check) << c.what;
    EXPECT_TRUE(log.data == expected) << c.what;

    check = FileCheck::kUnchecked;
    ASSERT_TRUE(DecryptFileToFile(CipherId::Aes256Gcm, key, iv, PathOf(dir / "stored"),
                                  PathOf(dir / "out"), &check))
        << c.what;
    EXPECT_EQ(check, c.check) << c.what;
    EXPECT_TRUE(ReadAll(dir / "out") == expected) << c.what;
  }
}

// GcmFileCheck hashes the ciphertext without decrypting it, in stretches side by side, and puts
// the tag together from theirs: for every length (the last block partial or whole, one stretch
// or several), IV and key size, and a byte flipped in each stretch or the tag, it must say what
// OpenSSL's own decryption says of the file.
TEST(GcmFileCheck, SaysWhatTheDecryptionSaysOfTheTag) {
  forge::TempDir dir;
  forge::KeyMaterialRng rng(23);
  struct Shape {
    CipherId cipher;
    size_t keyBytes, ivBytes, plainBytes;
  } shapes[] = {
      {CipherId::Aes256Gcm, 32, 12, 0},       {CipherId::Aes256Gcm, 32, 12, 1},
      {CipherId::Aes256Gcm, 32, 16, 15},      {CipherId::Aes256Gcm, 32, 16, 16},
      {CipherId::Aes256Gcm, 32, 12, 17},      {CipherId::Aes128Gcm, 16, 16, 4099},
      {CipherId::Aes192Gcm, 24, 12, 262145},  {CipherId::Aes256Gcm, 32, 16, 600001},
      // Hashed in two to four stretches side by side, the last ending in a partial block or not.
      {CipherId::Aes256Gcm, 32, 16, (2 << 20) + 9},
      {CipherId::Aes256Gcm, 32, 12, 4 << 20},
      {CipherId::Aes128Gcm, 16, 16, (5 << 20) + 1},
  };
  for (const Shape& shape : shapes) {
    const std::string key = rng.Bytes(shape.keyBytes), iv = rng.Bytes(shape.ivBytes);
    const std::string plain = forge::PatternBytes(shape.plainBytes, 0, shape.plainBytes);
    const std::string sealed = forge::GcmEncrypt(key, iv, plain);
    std::vector<size_t> flips = {std::string::npos, plain.size() + 15};
    if (!plain.empty()) {
      flips.insert(flips.end(), {0, plain.size() / 4 + 3, plain.size() / 2,
                                 plain.size() * 3 / 4 + 1, plain.size() - 1});
    }
    for (const size_t flip : flips) {
      SCOPED_TRACE(std::to_string(shape.plainBytes) + " bytes, IV " +
                   std::to_string(shape.ivBytes) + ", flipped at " +
                   (flip == std::string::npos ? std::string("none") : std::to_string(flip)));
      std::string stored = sealed;
      if (flip != std::string::npos) stored[flip] ^= 0x20;
      WriteRaw(dir / "stored", stored);
      FileCheck decrypted = FileCheck::kUnchecked;
      SinkLog log;
      ASSERT_TRUE(DecryptFileToSink(shape.cipher, key, iv, PathOf(dir / "stored"),
                                    Recorder(&log), &decrypted));
      FileCheck hashed = FileCheck::kUnchecked;
      EXPECT_TRUE(GcmFileCheck(shape.cipher, key, iv, PathOf(dir / "stored"), &hashed));
      EXPECT_EQ(hashed, decrypted);
      EXPECT_EQ(hashed, flip == std::string::npos ? FileCheck::kVerified : FileCheck::kDamaged);
    }
  }
  // Shorter than a tag: damaged, as the decryption finds it; CTR has no tag to check.
  WriteRaw(dir / "stored", std::string(9, 'x'));
  FileCheck check = FileCheck::kUnchecked;
  EXPECT_TRUE(GcmFileCheck(CipherId::Aes256Gcm, std::string(32, 'k'), std::string(12, 'i'),
                           PathOf(dir / "stored"), &check));
  EXPECT_EQ(check, FileCheck::kDamaged);
  check = FileCheck::kVerified;
  EXPECT_FALSE(GcmFileCheck(CipherId::Aes256Ctr, std::string(32, 'k'), std::string(16, 'i'),
                            PathOf(dir / "stored"), &check));
  EXPECT_EQ(check, FileCheck::kUnchecked);
}

TEST(DecryptFileToSink, GcmFileIsCheckedToItsEndAfterTheSinkStops) {
  forge::TempDir dir;
  const std::string key(32, 'K'), iv(12, 'V');
  const std::string plain = forge::PatternBytes(6, 0, 2 * kMiB4 + 3);
  const std::string sealed = forge::GcmEncrypt(key, iv, plain);
  for (const bool damageTail : {false, true}) {
    std::string stored = sealed;
    if (damageTail) stored[plain.size() - 2] ^= 0x40;  // in the chunk never delivered
    WriteRaw(dir / "stored", stored);
    SinkLog log;
    log.stopAtChunk = 0;
    FileCheck check = FileCheck::kUnchecked;
    EXPECT_TRUE(DecryptFileToSink(CipherId::Aes256Gcm, key, iv, PathOf(dir / "stored"),
                                  Recorder(&log), &check));
    EXPECT_EQ(log.chunks, std::vector<int32_t>{kMiB4}) << damageTail;
    EXPECT_EQ(log.endMarks, 1) << damageTail;
    EXPECT_EQ(check, damageTail ? FileCheck::kDamaged : FileCheck::kVerified);
  }
}

TEST(DecryptFile, GcmFileShorterThanItsTagDeliversNothing) {
  forge::TempDir dir;
  const std::string key(32, 'K'), iv(12, 'V');
  for (size_t size : {size_t{0}, size_t{5}, size_t{15}, size_t{16}}) {
    WriteRaw(dir / "stored", std::string(size, '\x5a'));
    SinkLog log;
    FileCheck check = FileCheck::kVerified;
    EXPECT_TRUE(DecryptFileToSink(CipherId::Aes256Gcm, key, iv, PathOf(dir / "stored"),
                                  Recorder(&log), &check))
        << size;
    // Sixteen bytes are a tag over nothing, and not this one.
    EXPECT_EQ(check, FileCheck::kDamaged) << size;
    EXPECT_TRUE(log.chunks.empty()) << size;
    EXPECT_EQ(log.endMarks, 1) << size;

    WriteRaw(dir / "out", "old content");
    check = FileCheck::kVerified;
    EXPECT_TRUE(DecryptFileToFile(CipherId::Aes256Gcm, key, iv, PathOf(dir / "stored"),
                                  PathOf(dir / "out"), &check))
        << size;
    EXPECT_EQ(check, FileCheck::kDamaged) << size;
    EXPECT_EQ(std::filesystem::file_size(dir / "out"), 0u) << size;
  }
}

TEST(DecryptFileToSink, SinkAnsweringFalseStopsTheDecryption) {
  forge::TempDir dir;
  const std::string key(32, 'K'), iv(16, 'V');
  ASSERT_TRUE(forge::WriteEncryptedFile(forge::FileCipher::Ctr, key, iv,
                                        forge::PatternBytes(9, 0, 2 * kMiB4 + 3),
                                        dir / "stored"));
  struct Case {
    int stopAt;
    std::vector<int32_t> chunks;
  } cases[] = {
      {0, {kMiB4}},
      {1, {kMiB4, kMiB4}},
      {2, {kMiB4, kMiB4, 3}},  // a refusal of the last chunk changes nothing
  };
  for (const Case& c : cases) {
    SinkLog log;
    log.stopAtChunk = c.stopAt;
    EXPECT_TRUE(DecryptFileToSink(CipherId::Aes256Ctr, key, iv, PathOf(dir / "stored"),
                                  Recorder(&log)));
    EXPECT_EQ(log.chunks, c.chunks) << c.stopAt;
    EXPECT_EQ(log.endMarks, 1) << c.stopAt;
    EXPECT_FALSE(log.callAfterEnd) << c.stopAt;
  }
}

TEST(DecryptFile, RefusalsTouchNeitherSinkNorOutput) {
  forge::TempDir dir;
  const std::string goodKey(32, 'K');
  WriteRaw(dir / "stored", std::string(100, 'c'));
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* what;
    CipherId cipher;
    size_t keyLength;
    size_t ivLength;
    const char* input;
  } cases[] = {
      {"missing input", CipherId::Aes256Gcm, 32, 12, "absent"},
      {"input is a folder", CipherId::Aes256Ctr, 32, 16, "folder"},
      {"empty input path", CipherId::Aes256Ctr, 32, 16, ""},
      {"GCM key too short", CipherId::Aes256Gcm, 31, 12, "stored"},
      {"AES-128-GCM with a 32-byte key", CipherId::Aes128Gcm, 32, 12, "stored"},
      {"GCM without IV", CipherId::Aes256Gcm, 32, 0, "stored"},
      {"GCM IV OpenSSL refuses", CipherId::Aes256Gcm, 32, 4096, "stored"},
      {"CTR key too short", CipherId::Aes256Ctr, 16, 16, "stored"},
      {"CTR IV of 12 bytes", CipherId::Aes256Ctr, 32, 12, "stored"},
  };
  for (const Case& c : cases) {
    const std::string key(c.keyLength, 'K'), iv(c.ivLength, 'V');
    const FPath input = *c.input ? PathOf(dir / c.input) : FPath();
    SinkLog log;
    EXPECT_FALSE(DecryptFileToSink(c.cipher, key, iv, input, Recorder(&log))) << c.what;
    EXPECT_TRUE(log.chunks.empty() && log.endMarks == 0) << c.what;
    EXPECT_FALSE(DecryptFileToFile(c.cipher, key, iv, input, PathOf(dir / "out"))) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.what;
  }
  EXPECT_FALSE(DecryptFileToSink(CipherId::Aes256Ctr, goodKey, std::string(16, 'V'),
                                 PathOf(dir / "stored"), ChunkSink()));
}

TEST(DecryptFileToFile, OutputFailuresAreReported) {
  forge::TempDir dir;
  const std::string key(32, 'K'), iv(16, 'V');
  ASSERT_TRUE(forge::WriteEncryptedFile(forge::FileCipher::Ctr, key, iv, std::string(100, 'p'),
                                        dir / "small"));
  ASSERT_TRUE(forge::WriteEncryptedFile(forge::FileCipher::Ctr, key, iv,
                                        std::string(kMiB4 + 10, 'p'), dir / "large"));
  EXPECT_FALSE(DecryptFileToFile(CipherId::Aes256Ctr, key, iv, PathOf(dir / "small"),
                                 PathOf(dir / "no/such/folder/out")));
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The device takes the open but fails every write: a small file fails only when the buffered
  // bytes are flushed at close, a large one already while chunks are written.
  for (const char* stored : {"small", "large"}) {
    EXPECT_FALSE(DecryptFileToFile(CipherId::Aes256Ctr, key, iv, PathOf(dir / stored),
                                   FPath::FromAnsi("/dev/full")))
        << stored;
  }
}

}  // namespace
