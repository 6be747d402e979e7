// Writes tar archives with libarchive's write API, for tests and benchmarks: regular files (from
// a string, or generated content of any size that is never held in memory), folders, links,
// device nodes, explicit times, names as arbitrary bytes (absolute, with "..", not UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace forge {

enum class TarFormat { Ustar, Pax, GnuTar };

enum class TarEntryType { File, Directory, Symlink, HardLink, CharDevice, Fifo };

struct TarEntry {
  TarEntryType type = TarEntryType::File;
  // Stored exactly as given (the process locale's bytes: UTF-8 under the tests' locale).
  std::string name;
  // Contents of a File, unless patternSize is not 0: then the contents are patternSize bytes of
  // PatternBytes(patternSeed, 0, patternSize), generated as they are written.
  std::string data;
  uint64_t patternSize = 0;
  uint32_t patternSeed = 0;
  // Pax only: the data regions (offset, length) of a sparse file; the rest of the contents is
  // holes, which must be zero bytes in `data`.
  std::vector<std::pair<int64_t, int64_t>> sparseData;
  std::string linkTarget;  // Symlink and HardLink
  std::optional<int64_t> mtime, atime, ctime, birthtime;

  static TarEntry File(std::string name, std::string data);
  static TarEntry Generated(std::string name, uint64_t size, uint32_t seed);
  static TarEntry Folder(std::string name);
  static TarEntry Node(TarEntryType type, std::string name, std::string target = "");
};

// The generated contents: byte i of a stream depends only on the seed and i.
void FillPattern(uint32_t seed, uint64_t offset, char* out, size_t count);
std::string PatternBytes(uint32_t seed, uint64_t offset, size_t count);
// True when the file holds exactly `size` pattern bytes of `seed`; read in pieces.
bool FileHoldsPattern(const std::filesystem::path& path, uint32_t seed, uint64_t size);

// Receives the archive's bytes in order; false stops the writing.
using TarSink = std::function<bool(const char* data, size_t count)>;

// False when libarchive refused an entry or the sink stopped. `filter` names a libarchive
// compression filter ("gzip", "bzip2", "xz", "zstd"); empty writes the tar as it is.
bool WriteTar(TarFormat format, const std::vector<TarEntry>& entries, const TarSink& sink,
              const std::string& filter = "");
bool WriteTarFile(const std::filesystem::path& path, TarFormat format,
                  const std::vector<TarEntry>& entries);
bool WriteTarToMemory(TarFormat format, const std::vector<TarEntry>& entries, std::string& out);

}  // namespace forge
