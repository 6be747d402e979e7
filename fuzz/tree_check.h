// What the extraction harnesses check after a run: the entries below a folder by kind, a scratch
// parent whose listing must not change, and files whose bytes must not leak into an output.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include "fuzz_support.h"

namespace fuzz {

struct TreeCensus {
  uint64_t regular = 0;
  uint64_t folders = 0;
  uint64_t other = 0;  // links, devices, FIFOs, sockets
  std::string firstOther;
};

// Walks `root` without following links (lstat on every entry).
inline TreeCensus Census(const fs::path& root) {
  TreeCensus census;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      ++census.regular;
    } else if (S_ISDIR(st.st_mode)) {
      ++census.folders;
    } else {
      if (census.other++ == 0) census.firstOther = it->path().string();
    }
  }
  return census;
}

// Every path below `root`, relative, with its kind and size, so that any change shows.
inline std::set<std::string> Listing(const fs::path& root) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    names.insert(it->path().lexically_relative(root).string() + " " +
                 std::to_string(st.st_mode) + " " + std::to_string(st.st_size));
  }
  return names;
}

inline std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// True when some regular file below `root` holds `needle`.
inline bool AnyFileHolds(const fs::path& root, const std::string& needle) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
        ReadWhole(it->path()).find(needle) != std::string::npos) {
      return true;
    }
  }
  return false;
}

inline void RemoveTree(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace fuzz
