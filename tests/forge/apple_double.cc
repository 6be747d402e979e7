#include "forge/apple_double.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace forge {

std::string AppleDoubleBytes() {
  std::string bytes("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
  bytes += "Mac OS X        ";           // filler
  bytes += std::string("\x00\x01", 2);  // one entry
  // Entry 9 (Finder info) at offset 38, 32 bytes long.
  bytes += std::string("\x00\x00\x00\x09\x00\x00\x00\x26\x00\x00\x00\x20", 12);
  bytes += std::string("TEXTttxt", 8) + std::string(24, '\0');
  return bytes;
}

void AddAppleDoubleFiles(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    entries.push_back(entry.path());
  }
  const std::string bytes = AppleDoubleBytes();
  for (const std::filesystem::path& path : entries) {
    const std::filesystem::path twin = path.parent_path() / ("._" + path.filename().string());
    std::ofstream out(twin, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("forge: cannot write " + twin.string());
  }
}

}  // namespace forge
