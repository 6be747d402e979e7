#include "crypto/file_decryptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/huawei_backup_handler.h"
#include "forge/apk_data_writer.h"
#include "forge/key_material.h"
#include "forge/tar_writer.h"
#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A container kind the head test never sets.
constexpr ContainerKind kUntouched = static_cast<ContainerKind>(9);
constexpr ContainerKind kSqlite = ContainerKind::kSqlite;
constexpr ContainerKind kStream = ContainerKind::kStream;
constexpr ContainerKind kUnknown = ContainerKind::kUnknown;
// What HeadKind answers for a head that is not plaintext.
constexpr std::optional<ContainerKind> kRefused;

FPath P(const fs::path& p) { return FPath::FromAnsi(p.string()); }

void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Runs the head test on a handler whose kind is kUntouched; answers the kind it left, or kRefused
// when the head was refused (the kind must then be left alone).
std::optional<ContainerKind> HeadKind(std::string_view head) {
  HuaweiBackupHandler handler{FPath()};
  handler.m_containerKind = kUntouched;
  if (IsPlainHead(handler, head)) return handler.m_containerKind;
  EXPECT_EQ(handler.m_containerKind, kUntouched) << "a refused head leaves the kind alone";
  return kRefused;
}

std::string Padded(std::string text, size_t size) {
  text.resize(size, '\0');
  return text;
}

TEST(IsPlainHead, TellsPlaintextFromOtherBytes) {
  struct Case {
    const char* what;
    std::string head;
    std::optional<ContainerKind> kind;
  } cases[] = {
      {"SQLite header, 16 bytes", "SQLite format 3\0"s, kSqlite},
      // Page size and other header fields follow the zero; the SQLite rule comes first.
      {"SQLite header, 32 bytes",
       "SQLite format 3\0\x10\x00\x01\x01\x00\x40\x20\x20"s + std::string(8, '\x07') +
           "\x00\x00\x00\x01"s,
       kSqlite},
      {"empty", "", kStream},
      {"zeros", std::string(32, '\0'), kStream},
      {"text", "plain text of thirty-two bytes!!", kStream},
      {"text with CR, LF and TAB first", "\r\n\tkey=value\r\nnext line here..", kStream},
      {"short name then padding", Padded("a", 32), kStream},
      {"UTF-8 name then padding", Padded("com.x/\xe5\xbe\xae\xe4\xbf\xa1.db", 32), kStream},
      {"UTF-8 character cut by the end", "com.tencent.mm/files/PaxHeader/\xe5", kStream},
      {"four-byte character cut by the end", "0123456789abcdef0123456789abc\xf0\x9f\x98", kStream},
      // The rule this replaces took any printable first byte before a zero.
      {"printable byte, zero, then data", "a\0\x13\x9c\x44\xf1"s + std::string(26, '\x5a'),
       kRefused},
      {"zero then data", "\0\0\0\x01"s + std::string(12, '\0'), kRefused},
      {"text, padding, then one byte", Padded("name", 31) + "\x01", kRefused},
      {"control byte", "abc\x01"s + "defghijklmnop", kRefused},
      {"DEL", "abc\x7f"s + "defghijklmnop", kRefused},
      {"lone continuation byte", "abc\x80"s + "defghijklmnop", kRefused},
      {"overlong slash", "abc\xc0\xaf"s + "defghijklmno", kRefused},
      {"overlong three-byte form", "abc\xe0\x80\xaf"s + "defghijklmn", kRefused},
      {"UTF-16 surrogate", "abc\xed\xa0\x80"s + "defghijklmn", kRefused},
      {"beyond U+10FFFF", "abc\xf4\x90\x80\x80"s + "defghijklm", kRefused},
      {"character cut by a zero", Padded("ab\xe5\xbe", 16), kRefused},
      {"lead byte before ASCII", "abc\xe5"s + "defghijklmnop", kRefused},
  };
  for (const Case& c : cases) EXPECT_EQ(HeadKind(c.head), c.kind) << c.what;
}

// The first 16 and 32 bytes of tar archives as libarchive writes them: entry names in the ustar
// name field, a pax extended header named after the entry, GNU tar's ././@LongLink.
TEST(IsPlainHead, TarHeadsOfEveryFormatArePlaintext) {
  const std::string names[] = {
      "a.txt",
      "com.tencent.mm/",
      "com.tencent.mm/files/\xe5\xbe\xae\xe4\xbf\xa1/db/EnMicroMsg.db",
      "\xe5\xbe\xae\xe4\xbf\xa1/a",
      // Too long for the name field: ustar moves the folders into its prefix field, pax adds
      // an extended header, GNU tar a ././@LongLink entry.
      "com.example/" + std::string(80, 'd') + "/" + std::string(80, 'f'),
  };
  for (forge::TarFormat format :
       {forge::TarFormat::Ustar, forge::TarFormat::Pax, forge::TarFormat::GnuTar}) {
    for (const std::string& name : names) {
      forge::TarEntry entry = forge::TarEntry::File(name, "data");
      entry.mtime = 1700000000;
      std::string tar;
      ASSERT_TRUE(forge::WriteTarToMemory(format, {entry}, tar)) << name;
      for (size_t n : {16, 32}) {
        EXPECT_EQ(HeadKind(std::string_view(tar).substr(0, n)), kStream)
            << "format " << static_cast<int>(format) << ", " << n << " bytes of " << name;
      }
    }
  }
}

// Random 32-byte heads (what a wrong key decrypts to) pass only by extreme chance: about 5e-14
// for printable ASCII alone, about 3e-11 with UTF-8 characters allowed. The rule this replaces
// let roughly one in 400 pass, some 2500 of this sample.
TEST(IsPlainHead, RandomHeadsAreRefused) {
  uint64_t state = 0x5eed;  // splitmix64
  auto next = [&state] {
    uint64_t x = (state += 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  };
  HuaweiBackupHandler handler{FPath()};
  int accepted = 0;
  char head[32];
  for (int i = 0; i < 1000000; ++i) {
    for (size_t k = 0; k < sizeof(head); k += 8) {
      const uint64_t x = next();
      std::memcpy(head + k, &x, 8);
    }
    if (IsPlainHead(handler, std::string_view(head, sizeof(head)))) ++accepted;
  }
  EXPECT_EQ(accepted, 0);
}

TEST(ReadFileHead, AnswersAtMostTheFirstBytes) {
  forge::TempDir dir;
  const std::string content = "0123456789abcdefghijklmnopqrstuvwxyz";
  WriteBytes(dir / "file", content);
  WriteBytes(dir / "empty", "");
  WriteBytes(dir / "zeros", std::string(40, '\0'));
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    size_t maxBytes;
    std::string want;
  } cases[] = {
      {"file", 16, content.substr(0, 16)},
      {"file", 1000, content},
      {"file", 0, ""},
      {"zeros", 32, std::string(32, '\0')},
      {"empty", 16, ""},
      {"missing", 16, ""},
      {"folder", 16, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadFileHead(P(dir / c.name), c.maxBytes), c.want) << c.name << " " << c.maxBytes;
  }
  EXPECT_EQ(ReadFileHead(FPath(), 16), "");
}

// With probes on, a stored file that already is plaintext is left to the caller with its kind;
// anything else goes on to the key, which here fails for want of a descriptor.
TEST(DecryptModuleFile, RecognisesStoredPlaintext) {
  forge::TempDir dir;
  forge::ApkDataContainer container;
  container.info.push_back({1, "a.txt"});
  ASSERT_TRUE(forge::WriteApkDataContainer(dir / "sqlite", container));
  std::string tar;
  ASSERT_TRUE(forge::WriteTarToMemory(forge::TarFormat::Pax,
                                      {forge::TarEntry::File("com.example/a.txt", "x")}, tar));
  WriteBytes(dir / "tar", tar);
  WriteBytes(dir / "empty", "");
  WriteBytes(dir / "text", "[section]\nkey=value\n");
  WriteBytes(dir / "zero-led", "\0\x17\x80\x02"s + std::string(60, '\x33'));
  WriteBytes(dir / "ciphertext", forge::KeyMaterialRng(7).Bytes(4096));
  const DecryptResult kPlain = DecryptResult::kNotEncrypted, kFailed = DecryptResult::kFailed;
  struct Case {
    const char* name;
    DecryptResult result;
    ContainerKind kind;
    std::string printed;
  } cases[] = {
      {"sqlite", kPlain, kSqlite, ""},
      {"tar", kPlain, kStream, ""},
      {"empty", kPlain, kStream, ""},
      {"text", kPlain, kStream, ""},
      // A file that cannot be read has an empty head; the caller meets the missing file itself.
      {"missing", kPlain, kStream, ""},
      {"zero-led", kFailed, kUnknown, "parse info.xml/json err. \n"},
      {"ciphertext", kFailed, kUnknown, "parse info.xml/json err. \n"},
  };
  for (const Case& c : cases) {
    HuaweiBackupHandler handler(P(dir / "no-backup-here"));
    handler.m_containerKind = kUntouched;
    const fs::path out = dir / (std::string(c.name) + ".out");
    testing::internal::CaptureStdout();
    EXPECT_EQ(DecryptModuleFile(handler, P(dir / c.name), P(out), "com.example", false, {}),
              c.result)
        << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
    EXPECT_EQ(handler.m_containerKind, c.kind) << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

}  // namespace
