// Writers that lend the bytes they read and write to the manifest's digest threads: every file
// listed has the SHA-256 (OpenSSL's one-shot digest) and the size of the file on the disk, and
// the listing holds exactly the files there, also when a stop takes back a file whose bytes are
// still with the digest threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive_test_util.h"
#include "base/file_manifest.h"
#include "base/run_control.h"
#include "extract/file_writer_thread.h"
#include "forge/forge_crypto.h"
#include "forge/temp_dir.h"

namespace {

using namespace archive_test;

// path -> "size sha256", of the listing and of the disk.
using Listing = std::map<std::string, std::string>;

Listing Listed(const FileManifest& manifest) {
  Listing listed;
  for (const FileManifest::Written& w : manifest.Files()) {
    listed[w.path.ToUtf8()] = std::to_string(w.size) + " " + w.sha256;
  }
  return listed;
}

Listing OnDisk(const fs::path& root) {
  Listing disk;
  for (const auto& [path, bytes] : Tree(root)) {
    disk[path] = std::to_string(bytes.size()) + " " + forge::Sha256Hex(bytes);
  }
  return disk;
}

struct Entry {
  std::string name;
  uint64_t from, count;
};

// The writer of an entry: by its name, so that a path written twice is written by one writer in
// order (the extractor never writes one path on two writers at once).
size_t WriterOf(const Entry& entry, size_t writers) {
  return std::hash<std::string>()(entry.name) % writers;
}

// The entries handed round the writers, each read by its writer from `source`.
std::vector<uint64_t> WriteEntries(std::vector<std::unique_ptr<FileWriterThread>>& writers,
                                   const fs::path& out, FileManifest& manifest,
                                   const std::vector<Entry>& entries, const RunControl* run) {
  std::vector<uint64_t> tickets;
  for (size_t i = 0; i < entries.size(); ++i) {
    FileWriterThread::EntryTarget target;
    target.manifest = {&manifest, FString("m")};
    target.entryName = entries[i].name;
    FileWriterThread::EntryEnd end;
    end.size = entries[i].count;
    tickets.push_back(writers[WriterOf(entries[i], writers.size())]->EntryFrom(
        P(out), FPath::FromAnsi(entries[i].name), target, entries[i].from, entries[i].count, run,
        0, end));
  }
  return tickets;
}

TEST(WriterLentDigests, EveryFileListedDigestsAsTheFileOnDisk) {
  const std::string source = forge::PatternBytes(uint64_t{7}, 0, 24 << 20);
  const uint64_t MiB = 1 << 20;
  // Around the size from which writers lend, the size of their pieces and of their ring (which
  // a file larger than it goes round), small files digested by their writers between them, and
  // one path written twice (the later file stays).
  const std::vector<Entry> entries = {
      {"small", 5, 1000},
      {"at-threshold", 100, MiB},
      {"past-threshold", 3, MiB + 1},
      {"dir/ring-size", 0, 2 * MiB},
      {"dir/round-the-ring", 11, 7 * MiB + 13},
      {"twice", 0, 3 * MiB},
      {"dir/tiny", 9, 1},
      {"twice", 1 << 16, 3 * MiB + 5},
      {"odd", 77, 5 * MiB - 3},
  };
  struct Case {
    unsigned writers, digestThreads;
  };
  for (const Case c : {Case{1, 1}, Case{3, 2}, Case{6, 1}}) {
    SCOPED_TRACE(std::to_string(c.writers) + " writers, " + std::to_string(c.digestThreads) +
                 " digest threads");
    forge::TempDir tmp;
    const fs::path out = tmp / "out";
    fs::create_directories(out);
    FileManifest manifest(P(out), P(tmp / "backup"), FileManifest::kDigestApartFrom,
                          c.digestThreads);
    ASSERT_TRUE(manifest.DigestsApart());
    std::vector<std::unique_ptr<FileWriterThread>> writers;
    for (unsigned i = 0; i < c.writers; ++i) {
      writers.push_back(std::make_unique<FileWriterThread>());
      writers.back()->SetRangeReader([&source](uint64_t offset, char* data, size_t count) {
        const size_t n = std::min<uint64_t>(count, source.size() - offset);
        std::memcpy(data, source.data() + offset, n);
        return static_cast<int64_t>(n);
      });
      ASSERT_TRUE(writers.back()->Start());
    }
    const std::vector<uint64_t> tickets = WriteEntries(writers, out, manifest, entries, nullptr);
    for (size_t i = 0; i < tickets.size(); ++i) {
      EXPECT_TRUE(writers[WriterOf(entries[i], writers.size())]->TakeOutcome(tickets[i]).written)
          << i;
    }
    writers.clear();
    EXPECT_EQ(ReadAll(out / "twice"), source.substr(1 << 16, 3 * MiB + 5));
    const Listing disk = OnDisk(out);
    EXPECT_EQ(disk.size(), 8u);
    EXPECT_EQ(Listed(manifest), disk);
  }
}

TEST(WriterLentDigests, AStopTakesBackAFileWhoseDigestIsStillPending) {
  const std::string source = forge::PatternBytes(uint64_t{9}, 0, 32 << 20);
  const uint64_t MiB = 1 << 20;
  forge::TempDir tmp;
  const fs::path out = tmp / "out";
  fs::create_directories(out);
  RunControl run;
  // One digest thread behind one writer: the stop comes while the bytes read before it are
  // still being hashed. It comes 1 MiB into "cut", which then goes on for at most
  // kFinishAfterStopBytes more and is taken back; what follows it is never begun.
  const std::vector<Entry> entries = {
      {"whole", 0, 6 * MiB + 1},
      {"cut", 1, 4 * MiB + RunControl::kFinishAfterStopBytes + 5},
      {"after", 2, 2 * MiB},
  };
  const uint64_t stopAt = entries[1].from + MiB;
  FileManifest manifest(P(out), P(tmp / "backup"), FileManifest::kDigestApartFrom, 1);
  std::vector<std::unique_ptr<FileWriterThread>> writers;
  writers.push_back(std::make_unique<FileWriterThread>());
  writers.back()->SetRangeReader([&](uint64_t offset, char* data, size_t count) {
    if (offset >= stopAt && offset < entries[1].from + entries[1].count) run.RequestStop();
    const size_t n = std::min<uint64_t>(count, source.size() - offset);
    std::memcpy(data, source.data() + offset, n);
    return static_cast<int64_t>(n);
  });
  ASSERT_TRUE(writers.back()->Start());
  const std::vector<uint64_t> tickets = WriteEntries(writers, out, manifest, entries, &run);
  EXPECT_TRUE(writers[0]->TakeOutcome(tickets[0]).written);
  EXPECT_TRUE(writers[0]->TakeOutcome(tickets[1]).abandoned);
  EXPECT_TRUE(writers[0]->TakeOutcome(tickets[2]).abandoned);
  writers.clear();
  const Listing disk = OnDisk(out);
  EXPECT_EQ(disk, (Listing{{"whole", std::to_string(6 * MiB + 1) + " " +
                                         forge::Sha256Hex(source.substr(0, 6 * MiB + 1))}}));
  EXPECT_EQ(Listed(manifest), disk);
}

}  // namespace
