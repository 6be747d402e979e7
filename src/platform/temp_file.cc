#include "platform/temp_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/write_all.h"

namespace platform {

namespace {

constexpr int kNameAttempts = 16;
constexpr size_t kCopyBlock = 1 << 20;

// A dot-name with 64 random bits, so that no extracted entry is ever expected to meet it.
std::string RandomName() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    static uint64_t counter = 0;
    bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<uint64_t>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
  }
  char name[40];
  std::snprintf(name, sizeof name, ".vantorix-%016llx.tmp", static_cast<unsigned long long>(bits));
  return name;
}

std::filesystem::path ProcFdPath(int fd) {
  return std::filesystem::path("/proc/self/fd") / std::to_string(fd);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Makes `folder` and its missing parents; answers the folders made, outermost first.
std::vector<std::filesystem::path> MakeFolders(std::filesystem::path folder) {
  if (!folder.has_filename()) folder = folder.parent_path();
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  std::vector<std::filesystem::path> made;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) == 0) {
      made.push_back(*it);
    } else if (errno != EEXIST) {
      break;
    }
  }
  return made;
}

}  // namespace

bool TempFile::Create(const std::filesystem::path& folder, Naming naming) {
  Remove();
  m_madeFolders = MakeFolders(folder);
  m_folder = folder;
  m_dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_dirFd < 0) {
    Remove();
    return false;
  }
  if (naming == Naming::PreferUnnamed) {
    const int fd = ::openat(m_dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Writers and readers open the file by its /proc path, so that path must lead to it.
      const std::filesystem::path path = ProcFdPath(fd);
      struct stat own, seen;
      if (::fstat(fd, &own) == 0 && ::stat(path.c_str(), &seen) == 0 && SameFile(own, seen)) {
        m_fd = fd;
        m_dev = own.st_dev;
        m_ino = own.st_ino;
        m_path = path;
        return true;
      }
      ::close(fd);
    }
  }
  if (CreateNamed()) return true;
  Remove();
  return false;
}

bool TempFile::CreateNamed() {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = RandomName();
    const int fd =
        ::openat(m_dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    struct stat own;
    if (::fstat(fd, &own) != 0) {
      ::unlinkat(m_dirFd, name.c_str(), 0);
      ::close(fd);
      return false;
    }
    m_fd = fd;
    m_dev = own.st_dev;
    m_ino = own.st_ino;
    m_name = name;
    m_path = m_folder / name;
    return true;
  }
  return false;
}

bool TempFile::Link() {
  if (m_fd < 0) return false;
  if (HasName()) return true;
  const std::filesystem::path source = ProcFdPath(m_fd);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = RandomName();
    // linkat never replaces an existing entry: EEXIST means try another name.
    if (::linkat(AT_FDCWD, source.c_str(), m_dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      m_name = name;
      m_path = m_folder / name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool TempFile::FillFrom(const std::filesystem::path& source) {
  if (m_fd < 0) return false;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  bool ok = ::ftruncate(m_fd, 0) == 0;
  std::vector<char> block(kCopyBlock);
  off_t at = 0;
  while (ok) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = (n == 0);
      break;
    }
    ok = WriteAll(m_fd, block.data(), static_cast<size_t>(n), at);
    at += n;
  }
  ::close(in);
  return ok;
}

void TempFile::Remove() {
  if (m_dirFd >= 0 && HasName()) {
    struct stat st;
    if (::fstatat(m_dirFd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_dev &&
        st.st_ino == m_ino) {
      ::unlinkat(m_dirFd, m_name.c_str(), 0);
    }
    // A read-only SQLite connection still makes -wal and -shm files beside a WAL database, and
    // leaves them; with the random name they can only be its own.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      const std::string sibling = m_name + suffix;
      if (::fstatat(m_dirFd, sibling.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(m_dirFd, sibling.c_str(), 0);
    }
  }
  if (m_fd >= 0) ::close(m_fd);
  if (m_dirFd >= 0) ::close(m_dirFd);
  m_fd = m_dirFd = -1;
  m_dev = 0;
  m_ino = 0;
  m_name.clear();
  m_path.clear();
  m_folder.clear();
  // Innermost first; a folder that received files stays, and so do its parents.
  for (auto it = m_madeFolders.rbegin(); it != m_madeFolders.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0) break;
  }
  m_madeFolders.clear();
}

}  // namespace platform
