// Snapshots of folder trees, for tests that must show a run changed nothing it should not have:
// every path below a root with its type, size, mode, modification time and a hash of its
// contents. Links are recorded, never followed; the walk goes one folder descriptor at a time,
// so trees deeper than PATH_MAX are seen whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace forge {

struct TreeEntry {
  char type = '?';    // 'f' file, 'd' folder, 'l' symbolic link, 'p' FIFO, 'c'/'b' device, 's'
  uint32_t mode = 0;  // st_mode, type and permission bits
  uint64_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  uint64_t hash = 0;  // FNV-1a 64 of a file's contents or a link's target; 0 otherwise

  bool operator==(const TreeEntry&) const = default;
};

// Relative path ('/'-separated, as the system's bytes) to entry; the root itself is "".
using TreeSnapshot = std::map<std::string, TreeEntry>;

// The tree below `root`; a missing root gives an empty snapshot.
TreeSnapshot SnapshotTree(const std::filesystem::path& root);

// The snapshot without `prefix` and everything below it.
TreeSnapshot WithoutSubtree(TreeSnapshot snapshot, const std::string& prefix);

// One line per path that appeared, vanished or changed; empty when the two are equal.
std::string DescribeChanges(const TreeSnapshot& before, const TreeSnapshot& after);

// FNV-1a 64 of bytes, as the snapshot hashes a file.
uint64_t ContentHash(const std::string& bytes);

// Every regular file under `root`, by its path relative to `root`, with its contents.
std::map<std::string, std::string> FilesUnder(const std::filesystem::path& root);

}  // namespace forge
