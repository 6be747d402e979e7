/*
 * Records a folder tree as a sorted map from relative path to type, mode, size, modification time
 * and hash, so that two states can be compared. SnapshotTree describes the root and hands an open
 * descriptor to Walk, which recurses by opening each folder relative to its parent. WithoutSubtree
 * drops one path with all below it, and DescribeChanges turns the differences between two
 * snapshots into text. FilesUnder works apart from these and returns whole contents.
 */
#include "forge/tree_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace forge {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Takes the running hash, so a file hashed block by block gives the same value as one pass over
// all its bytes. The cast matters for bytes from 0x80 up: a signed char would be sign-extended and
// flip the upper 56 bits too.
uint64_t Fnv(uint64_t hash, const char* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= kFnvPrime;
  }
  return hash;
}

char TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return 'f';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISSOCK(mode)) return 's';
  return '?';
}

// O_NOFOLLOW and O_NONBLOCK cover a name replaced after the stat: a link is not followed and a
// FIFO does not block the open. A file that cannot be opened gets 0, while an empty one gets
// kFnvOffset.
uint64_t HashFileAt(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t hash = kFnvOffset;
  std::vector<char> block(1 << 16);
  while (true) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    hash = Fnv(hash, block.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return hash;
}

uint64_t HashLinkAt(int dir, const char* name) {
  std::vector<char> target(1 << 16);
  const ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
  return n < 0 ? 0 : Fnv(kFnvOffset, target.data(), static_cast<size_t>(n));
}

TreeEntry Describe(int dir, const char* name, const struct stat& st) {
  TreeEntry e;
  e.type = TypeOf(st.st_mode);
  e.mode = st.st_mode;
  e.size = static_cast<uint64_t>(st.st_size);
  e.mtimeSec = st.st_mtim.tv_sec;
  e.mtimeNsec = st.st_mtim.tv_nsec;
  if (e.type == 'f') e.hash = HashFileAt(dir, name);
  if (e.type == 'l') e.hash = HashLinkAt(dir, name);
  return e;
}

// Records the entries of the open folder `dir` (taken over and closed) under `prefix`.
void Walk(int dir, const std::string& prefix, TreeSnapshot& out) {
  // On success the listing owns dir, which stays usable for the calls below until closedir closes
  // it; on failure it is still ours to close.
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return;
  }
  std::vector<std::string> names;
  while (const struct dirent* d = ::readdir(listing)) {
    const std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    out[path] = Describe(dir, name.c_str(), st);
    if (!S_ISDIR(st.st_mode)) continue;
    // Opening a single name relative to dir keeps the path short at any depth. A folder that
    // cannot be opened stays in the snapshot without its contents.
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) Walk(sub, path, out);
  }
  ::closedir(listing);
}

std::string Show(const TreeEntry& e) {
  return std::string(1, e.type) + " mode " + std::to_string(e.mode) + " size " +
         std::to_string(e.size) + " mtime " + std::to_string(e.mtimeSec) + "." +
         std::to_string(e.mtimeNsec) + " hash " + std::to_string(e.hash);
}

}  // namespace

TreeSnapshot SnapshotTree(const std::filesystem::path& root) {
  TreeSnapshot out;
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return out;
  out[""] = Describe(AT_FDCWD, root.c_str(), st);
  if (!S_ISDIR(st.st_mode)) return out;
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) Walk(dir, "", out);
  return out;
}

TreeSnapshot WithoutSubtree(TreeSnapshot snapshot, const std::string& prefix) {
  for (auto it = snapshot.begin(); it != snapshot.end();) {
    const std::string& path = it->first;
    // The '/' test keeps siblings: prefix "a" drops "a" and "a/b" but not "ab".
    const bool below = path == prefix ||
                       (path.size() > prefix.size() &&
                        path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/');
    it = below ? snapshot.erase(it) : std::next(it);
  }
  return snapshot;
}

// Entries are matched by path alone, so a renamed file shows up as one "gone" and one "new" line.
std::string DescribeChanges(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string out;
  for (const auto& [path, entry] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      out += "gone: '" + path + "' (" + Show(entry) + ")\n";
    } else if (!(it->second == entry)) {
      out += "changed: '" + path + "' " + Show(entry) + " -> " + Show(it->second) + "\n";
    }
  }
  for (const auto& [path, entry] : after) {
    if (before.count(path) == 0) out += "new: '" + path + "' (" + Show(entry) + ")\n";
  }
  return out;
}

uint64_t ContentHash(const std::string& bytes) {
  return Fnv(kFnvOffset, bytes.data(), bytes.size());
}

std::map<std::string, std::string> FilesUnder(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // A missing root sets ec, so the loop does not run and the map stays empty.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    files[std::filesystem::relative(it->path(), root).string()] = text.str();
  }
  return files;
}

}  // namespace forge
