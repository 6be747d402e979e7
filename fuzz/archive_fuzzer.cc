// Arbitrary bytes as a NEXT module's tar file, unpacked into a fresh folder that has a bait
// folder beside it, with one writer and with a pool of several; and the same bytes once more
// through the in-process pipe, as the reader task beside a classic module's decryption takes
// them, with several writers; and the bytes encrypted as a module file (CTR or GCM) and read
// where they lie, the writers decrypting the entries they write, which must leave what the pipe
// leaves. Nothing may land outside the output folder, nothing but regular files and folders may
// be made, the answered count must match what is on disk, the writers must leave what one
// writer leaves, and the pipe reader must finish.
#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "extract/archive_extractor.h"
#include "forge/forge_crypto.h"
#include "platform/output_folder.h"
#include "platform/ring_pipe.h"
#include "tree_check.h"

namespace {

namespace fs = std::filesystem;

constexpr char kBait[] = "bait-content-7f3a";

struct Scratch {
  forge::TempDir root;
  fs::path parent = root.path() / "parent";
  fs::path bait = parent / "bait";
  fs::path input = root.path() / "input.tar";
  fs::path stored = root.path() / "stored";
  std::set<std::string> before;

  Scratch() {
    fuzz::Plant(bait / "keep");
    forge::WriteDescriptorFile(bait / "keep", kBait);
    forge::WriteDescriptorFile(parent / "sibling", kBait);
    before = fuzz::Listing(parent);
  }
};

// The headers libarchive reads from the bytes, with the extractor's formats and filters, from
// the file (seekable, as ExtractTarFile reads it) or as a stream (as the pipe delivers it), with
// every file's data read through or skipped. Reading data rather than skipping it can lead the
// reader elsewhere (a damaged zip entry of unknown length), and the extractor reads the data of
// the files it writes only, so the harness takes the most headers of the four ways as the bound.
uint64_t EntryHeaders(const fs::path& file, const uint8_t* data, size_t size, bool seekable,
                      bool readData) {
  struct Stream {
    const uint8_t* data;
    size_t size;
    bool done = false;
  } stream{data, size};
  struct archive* a = archive_read_new();
  for (auto support : {archive_read_support_format_7zip, archive_read_support_format_ar,
                       archive_read_support_format_cab, archive_read_support_format_cpio,
                       archive_read_support_format_empty, archive_read_support_format_iso9660,
                       archive_read_support_format_lha, archive_read_support_format_rar,
                       archive_read_support_format_rar5, archive_read_support_format_tar,
                       archive_read_support_format_warc, archive_read_support_format_xar,
                       archive_read_support_format_zip, archive_read_support_filter_all}) {
    support(a);
  }
  auto read = [](struct archive*, void* opaque, const void** buffer) -> la_ssize_t {
    Stream* s = static_cast<Stream*>(opaque);
    if (s->done) return 0;
    s->done = true;
    *buffer = s->data;
    return static_cast<la_ssize_t>(s->size);
  };
  const int opened = seekable ? archive_read_open_filename(a, file.c_str(), 1 << 16)
                              : archive_read_open(a, &stream, nullptr, read, nullptr);
  uint64_t headers = 0;
  struct archive_entry* entry = nullptr;
  while (opened == ARCHIVE_OK) {
    int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_RETRY) status = archive_read_next_header(a, &entry);
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) break;
    ++headers;
    if (!readData || archive_entry_filetype(entry) != AE_IFREG) continue;
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    while (archive_read_data_block(a, &block, &length, &offset) == ARCHIVE_OK) {
    }
  }
  archive_read_free(a);
  return headers;
}

// The writers of the pool runs.
constexpr unsigned kWriters = 4;

// Every path below `root` with its kind and size, and a regular file's contents.
std::map<std::string, std::string> Contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const std::string& name : fuzz::Listing(root)) out[name] = std::string();
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec) && it->is_regular_file(ec)) {
      out[it->path().lexically_relative(root).string()] = fuzz::ReadWhole(it->path());
    }
  }
  return out;
}

// Checks one unpacked folder against the count answered for it, then removes it.
void CheckOutput(const Scratch& s, const fs::path& out, uint64_t count, uint64_t headers,
                 const char* how) {
  const fuzz::TreeCensus census = fuzz::Census(out);
  if (std::getenv("FUZZ_VERBOSE")) {
    std::fprintf(stderr, "count %llu, %llu files\n", static_cast<unsigned long long>(count),
                 static_cast<unsigned long long>(census.regular));
  }
  FUZZ_CHECK(census.other == 0, "%s: %s is no file or folder", how,
             fuzz::Printable(census.firstOther).c_str());
  // An entry repeating an earlier name replaces (or, on the pipe, extends) that file and is
  // counted again, and a file that lost data stays on disk uncounted; so neither the count nor
  // the files are more than the headers, and a count means some file.
  FUZZ_CHECK(count <= headers && census.regular <= headers, "%s: count %llu, %llu files, %llu headers",
             how, static_cast<unsigned long long>(count),
             static_cast<unsigned long long>(census.regular),
             static_cast<unsigned long long>(headers));
  FUZZ_CHECK(count == 0 || census.regular > 0, "%s: count %llu with no file", how,
             static_cast<unsigned long long>(count));
  fuzz::RemoveTree(out);
  const std::set<std::string> after = fuzz::Listing(s.parent);
  FUZZ_CHECK(after == s.before, "%s: the parent folder changed (%zu entries, were %zu)", how,
             after.size(), s.before.size());
  FUZZ_CHECK(fuzz::ReadWhole(s.bait / "keep") == kBait, "%s: bait changed", how);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch s;
  fuzz::PickAnsiCodePage(data, size);
  forge::WriteDescriptorFile(s.input, std::string_view(reinterpret_cast<const char*>(data), size));

  const fs::path out = s.parent / "out";
  fs::create_directories(out);
  // Written as a run writes: through the confined writer below its output folder.
  const platform::OutputFolderRegistration confined(out);
  const uint64_t alone = ExtractTarFile(fuzz::ToFPath(s.input), fuzz::ToFPath(out));
  const std::map<std::string, std::string> one = Contents(out);
  fuzz::RemoveTree(out);
  fs::create_directories(out);
  const uint64_t fromFile =
      ExtractTarFile(fuzz::ToFPath(s.input), fuzz::ToFPath(out), nullptr, nullptr, kWriters);
  FUZZ_CHECK(fromFile == alone, "%u writers counted %llu, one writer %llu", kWriters,
             static_cast<unsigned long long>(fromFile), static_cast<unsigned long long>(alone));
  FUZZ_CHECK(Contents(out) == one, "%u writers left another tree than one writer", kWriters);
  uint64_t headers = 0;
  for (bool seekable : {true, false}) {
    for (bool readData : {true, false}) {
      headers = std::max(headers, EntryHeaders(s.input, data, size, seekable, readData));
    }
  }
  CheckOutput(s, out, fromFile, headers, "file");

  // The pipe path: a writer thread feeds the bytes in small pieces while the handler's own
  // extractor reads them, re-rooted under a module name.
  fs::create_directories(out);
  platform::RingPipe pipe(4096);
  std::thread writer([&pipe, data, size] {
    for (size_t at = 0; at < size; at += 1000) {
      const size_t n = size - at < 1000 ? size - at : 1000;
      if (pipe.Write(data + at, n) < 0) break;
    }
    pipe.CloseWrite();
  });
  ArchiveExtractor extractor = ArchiveExtractor::ForBackupHandler();
  extractor.writers = kWriters;
  const uint64_t fromPipe = extractor.ExtractFromPipe(pipe, "com.example", fuzz::ToFPath(out));
  writer.join();
  FUZZ_CHECK(!pipe.ReadOpen(), "the pipe's read end was left open");
  const std::map<std::string, std::string> piped = Contents(out);
  CheckOutput(s, out, fromPipe, headers, "pipe");

  const bool gcm = size % 2 == 1;
  const std::string key(32, 'k'), iv(gcm ? 12 : 16, 'i');
  FUZZ_CHECK(forge::WriteEncryptedFile(gcm ? forge::FileCipher::Gcm : forge::FileCipher::Ctr, key,
                                       iv, std::string_view(reinterpret_cast<const char*>(data), size),
                                       s.stored),
             "cannot write the module file");
  fs::create_directories(out);
  ArchiveExtractor ranged = ArchiveExtractor::ForBackupHandler();
  ranged.writers = kWriters;
  bool readOk = false;
  const uint64_t inPlace = ranged.ExtractRanged(
      {gcm ? CipherId::Aes256Gcm : CipherId::Aes256Ctr, key, iv, fuzz::ToFPath(s.stored), {}},
      "com.example", fuzz::ToFPath(out), &readOk);
  FUZZ_CHECK(readOk, "the module file read where it lies failed");
  FUZZ_CHECK(inPlace == fromPipe, "read in place counted %llu, the pipe %llu",
             static_cast<unsigned long long>(inPlace), static_cast<unsigned long long>(fromPipe));
  FUZZ_CHECK(Contents(out) == piped, "read in place left another tree than the pipe");
  CheckOutput(s, out, inPlace, headers, "in place");
  return 0;
}
