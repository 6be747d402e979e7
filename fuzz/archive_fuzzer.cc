// Arbitrary bytes as a NEXT module's tar file, unpacked into a fresh folder that has a bait
// folder beside it; and the same bytes once more through the in-process pipe, as the reader task
// beside a classic module's decryption takes them. Nothing may land outside the output folder,
// nothing but regular files and folders may be made, the answered count must match what is on
// disk, and the pipe reader must finish.
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "extract/archive_extractor.h"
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
  std::set<std::string> before;

  Scratch() {
    fuzz::Plant(bait / "keep");
    forge::WriteDescriptorFile(bait / "keep", kBait);
    forge::WriteDescriptorFile(parent / "sibling", kBait);
    before = fuzz::Listing(parent);
  }
};

// Checks one unpacked folder against the count answered for it, then removes it.
void CheckOutput(const Scratch& s, const fs::path& out, uint64_t count, const char* how) {
  const fuzz::TreeCensus census = fuzz::Census(out);
  if (std::getenv("FUZZ_VERBOSE")) {
    std::fprintf(stderr, "count %llu, %llu files\n", static_cast<unsigned long long>(count),
                 static_cast<unsigned long long>(census.regular));
  }
  FUZZ_CHECK(census.other == 0, "%s: %s is no file or folder", how,
             fuzz::Printable(census.firstOther).c_str());
  // An entry repeating an earlier name replaces (or, on the pipe, extends) that file and is
  // counted again, so the count can only exceed the files on disk.
  FUZZ_CHECK(count >= census.regular, "%s: count %llu, %llu files", how,
             static_cast<unsigned long long>(count),
             static_cast<unsigned long long>(census.regular));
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
  const uint64_t fromFile = ExtractTarFile(fuzz::ToFPath(s.input), fuzz::ToFPath(out));
  CheckOutput(s, out, fromFile, "file");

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
  const uint64_t fromPipe = extractor.ExtractFromPipe(pipe, "com.example", fuzz::ToFPath(out));
  writer.join();
  FUZZ_CHECK(!pipe.ReadOpen(), "the pipe's read end was left open");
  CheckOutput(s, out, fromPipe, "pipe");
  return 0;
}
