// What reading a module file where it lies rests on: once libarchive has read the header of a
// plain regular entry, the entry's data begins at the bytes it consumed so far
// (archive_filter_bytes), whatever headers came before (pax records, GNU long names, long link
// names), so a writer may read the data at that offset itself.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_test_util.h"
#include "extract/archive_extractor.h"
#include "forge/forge_crypto.h"
#include "forge/tar_writer.h"
#include "forge/temp_dir.h"
#include "platform/output_folder.h"

namespace {

using namespace archive_test;
using forge::TarEntry;
using forge::TarFormat;

TEST(ArchiveDataOffset, IsWhereLibarchiveReadsTheEntrysData) {
  for (const TarFormat format : {TarFormat::Ustar, TarFormat::Pax, TarFormat::GnuTar}) {
    SCOPED_TRACE(static_cast<int>(format));
    // Ustar splits a long path into its prefix field; the others carry longer names and link
    // targets in headers of their own before the entry's.
    const bool ustar = format == TarFormat::Ustar;
    std::vector<TarEntry> entries = {
        TarEntry::File("a.txt", "short"),
        TarEntry::File(std::string(90, 'p') + "/" + std::string(ustar ? 60 : 150, 'n'),
                       forge::PatternBytes(uint32_t{1}, 0, 700)),
        TarEntry::File("empty", ""),
        TarEntry::File("block", forge::PatternBytes(uint32_t{2}, 0, 512)),
        TarEntry::File("名前/ünï.dat", forge::PatternBytes(uint32_t{3}, 0, 10000)),
        TarEntry::Node(forge::TarEntryType::Symlink, "link", std::string(ustar ? 90 : 120, 't')),
        TarEntry::Generated("big", (1 << 20) + 3, 4),
    };
    entries.back().mtime = 1700000000;
    entries[1].atime = 1600000000;  // a pax record of its own
    std::string tar;
    ASSERT_TRUE(forge::WriteTarToMemory(format, entries, tar));
    struct archive* a = archive_read_new();
    archive_read_support_format_tar(a);
    ASSERT_EQ(archive_read_open_memory(a, tar.data(), tar.size()), ARCHIVE_OK);
    struct archive_entry* entry = nullptr;
    int files = 0;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      if (archive_entry_filetype(entry) != AE_IFREG) continue;
      ++files;
      const la_int64_t at = archive_filter_bytes(a, 0);
      const la_int64_t size = archive_entry_size(entry);
      std::string data;
      const void* block = nullptr;
      size_t length = 0;
      la_int64_t offset = 0;
      while (archive_read_data_block(a, &block, &length, &offset) == ARCHIVE_OK) {
        data.append(static_cast<const char*>(block), length);
      }
      ASSERT_EQ(static_cast<la_int64_t>(data.size()), size) << archive_entry_pathname(entry);
      ASSERT_LE(at + size, static_cast<la_int64_t>(tar.size()));
      EXPECT_TRUE(tar.compare(static_cast<size_t>(at), data.size(), data) == 0)
          << archive_entry_pathname(entry) << " at " << at;
      EXPECT_EQ(at % 512, 0) << archive_entry_pathname(entry);
    }
    EXPECT_EQ(files, 6);
    archive_read_free(a);
  }
}

// A module file opened where it lies gives the tree and count its plaintext gives from a file,
// with a pool (whose writers read the plain entries) and without one (every byte through
// libarchive), in CTR and GCM: whole, and cut off inside an entry's data or inside the padding
// after an entry's last byte (libarchive then fails the entry, so no writer may take it).
TEST(ArchiveRanged, GivesWhatThePlaintextGives) {
  std::vector<TarEntry> entries;
  for (int i = 0; i < 30; ++i) {
    entries.push_back(TarEntry::File("f/" + std::to_string(i),
                                     forge::PatternBytes(static_cast<uint32_t>(i), 0, i % 7 == 0 ? 3 << 20 : 100 * i)));
    entries.back().mtime = 1600000000 + i;
  }
  std::string whole;
  ASSERT_TRUE(forge::WriteTarToMemory(TarFormat::Pax, entries, whole));
  const size_t dataOf5 = whole.find(entries[5].data);
  ASSERT_NE(dataOf5, std::string::npos);
  const struct {
    const char* name;
    size_t size;
  } cases[] = {
      {"whole", whole.size()},
      {"cut inside an entry's data", dataOf5 + entries[5].data.size() / 2},
      {"cut inside the padding after an entry", dataOf5 + entries[5].data.size() + 7},
      {"cut at the end of an entry's padding", (dataOf5 + entries[5].data.size() + 511) / 512 * 512},
  };
  const std::string key(32, 'k');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tar = whole.substr(0, c.size);
    forge::TempDir tmp;
    WriteAll(tmp / "plain.tar", tar);
    const platform::OutputFolderRegistration confined(tmp / "out");
    ArchiveExtractor plain;
    ASSERT_TRUE(plain.OpenFile(P(tmp / "plain.tar")));
    const uint64_t expectedCount = plain.ExtractEntries(P(tmp / "out" / "plain"), {}, {});
    const auto expected = Tree(tmp / "out" / "plain");
    if (c.size == whole.size()) {
      ASSERT_EQ(expectedCount, entries.size());
    }
    for (const bool gcm : {false, true}) {
      const std::string iv(gcm ? 12 : 16, 'v');
      ASSERT_TRUE(forge::WriteEncryptedFile(gcm ? forge::FileCipher::Gcm : forge::FileCipher::Ctr,
                                            key, iv, tar, tmp / "stored"));
      for (const unsigned writers : {1u, 8u}) {
        SCOPED_TRACE(std::string(gcm ? "GCM, " : "CTR, ") + std::to_string(writers) + " writers");
        const fs::path out = tmp / "out" / (std::to_string(gcm) + "-" + std::to_string(writers));
        ArchiveExtractor ranged;
        ranged.writers = writers;
        ASSERT_TRUE(ranged.OpenRanged(
            {gcm ? CipherId::Aes256Gcm : CipherId::Aes256Ctr, key, iv, P(tmp / "stored"), {}}));
        EXPECT_EQ(ranged.ExtractEntries(P(out), {}, {}), expectedCount);
        EXPECT_EQ(Tree(out), expected);
        for (int i = 0; i < (c.size == whole.size() ? 30 : 5); i += 7) {
          EXPECT_EQ(ModifiedTime(out / "f" / std::to_string(i)), 1600000000 + i);
        }
      }
    }
  }
}

}  // namespace
