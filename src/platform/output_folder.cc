#include "platform/output_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "platform/backup_file.h"

namespace platform {

namespace {

std::mutex g_mutex;
std::multiset<std::string>& Registered() {
  static std::multiset<std::string> folders;
  return folders;
}

std::string Trimmed(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The innermost registered output folder that `path` is, or lies below (lexically); empty when
// there is none.
std::string RegisteredRoot(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string root;
  for (const std::string& folder : Registered()) {
    if (folder.size() <= root.size() || path.compare(0, folder.size(), folder) != 0) continue;
    if (path.size() == folder.size() || path[folder.size()] == '/' || folder == "/") root = folder;
  }
  return root;
}

// The folder as the user names it: made where missing (when `create`), links followed (their
// choice).
int OpenAsNamed(const std::filesystem::path& folder, std::vector<std::filesystem::path>* made,
                bool create) {
  if (!create) return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) == 0) {
      if (made != nullptr) made->push_back(*it);
    } else if (errno != EEXIST) {
      break;
    }
  }
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

OutputFolderRegistration::OutputFolderRegistration(const std::filesystem::path& folder)
    : m_folder(Trimmed(folder.string())) {
  if (m_folder.empty()) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  Registered().insert(m_folder);
}

OutputFolderRegistration::~OutputFolderRegistration() {
  if (m_folder.empty()) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Registered().find(m_folder);
  if (it != Registered().end()) Registered().erase(it);
}

int OpenOutputSubfolder(int dir, const std::string& name, bool create) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    fd = ::openat(dir, name.c_str(), flags);
  }
  if (fd >= 0 && LiesInBackupFolder(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// dir/names[0]/.../names[count - 1] in one call: beneath `dir`, through no link. -1 (errno
// set) when that cannot be had, a folder on the way missing (ENOENT) or not a folder among the
// reasons. Found whole, the folder is checked once: should any folder on the way be (or lie in)
// the backup folder, so does this one, as ".." leads up through each of them.
int OpenWhole(int dir, const std::vector<std::string>& names, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = names[i];
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      errno = EINVAL;
      return -1;
    }
    if (!path.empty()) path += '/';
    path += name;
  }
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how));
}

}  // namespace

int OpenOutputSubfolders(int dir, const std::vector<std::string>& names, bool create,
                         const std::filesystem::path& at,
                         std::vector<std::filesystem::path>* made) {
  if (names.empty()) return ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  // The deepest folder on the way that is there (most often all of them, or all but the
  // last), checked once; from there one folder at a time, each made where missing and checked.
  // What the one-call attempts leave in errno is theirs: a refusal further on reports what the
  // walk one folder at a time would.
  const int before = errno;
  size_t there = names.size();
  int fd = OpenWhole(dir, names, there);
  while (fd < 0 && errno == ENOENT && create && there > 1)
    fd = OpenWhole(dir, names, --there);
  errno = before;
  std::filesystem::path where = at;
  if (fd >= 0) {
    if (LiesInBackupFolder(fd)) {
      ::close(fd);
      return -1;
    }
    if (there == names.size()) return fd;
    for (size_t i = 0; i < there; ++i) where /= names[i];
  } else {
    there = 0;
    fd = dir;
  }
  for (size_t i = there; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name == ".") continue;
    bool existed = true;
    if (made != nullptr) {
      struct stat st;
      existed = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    const int next = name == ".." ? -1 : OpenOutputSubfolder(fd, name, create);
    if (fd != dir) ::close(fd);
    if (next < 0) return -1;
    fd = next;
    where /= name;
    if (!existed) made->push_back(where);
  }
  return fd != dir ? fd : ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
}

int OpenOutputFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>* made,
                     bool create) {
  const std::string text = Trimmed(folder.string());
  const std::string root = RegisteredRoot(text);
  int fd = OpenAsNamed(root.empty() ? folder : std::filesystem::path(root), made, create);
  if (fd >= 0 && LiesInBackupFolder(fd)) {
    ::close(fd);
    return -1;
  }
  if (root.empty() || fd < 0) return fd;
  std::vector<std::string> names;
  for (size_t start = root.size(); start < text.size();) {
    while (start < text.size() && text[start] == '/') ++start;
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end == start) break;
    names.push_back(text.substr(start, end - start));
    start = end;
  }
  if (names.empty()) return fd;
  const int below = OpenOutputSubfolders(fd, names, create, root, made);
  ::close(fd);
  return below;
}

int CreateOutputFileIn(int dir, const std::string& name) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), flags, 0666);
  if (fd >= 0 || errno != EEXIST) return fd;
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0) return -1;
  return ::openat(dir, name.c_str(), flags, 0666);
}

int CreateOutputFile(const std::filesystem::path& path) {
  if (!path.has_filename()) return -1;
  // A file this process holds open already (a scratch file), or a path outside every run's
  // output folder (no run is writing it: a device such as /dev/full, a tool's own file), is
  // opened as it is named.
  if (path.string().rfind("/proc/self/fd/", 0) == 0 || RegisteredRoot(path.string()).empty()) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  }
  const int dir =
      OpenOutputFolder(path.parent_path().empty() ? "." : path.parent_path(), nullptr, false);
  if (dir < 0) return -1;
  const int fd = CreateOutputFileIn(dir, path.filename().string());
  ::close(dir);
  return fd;
}

}  // namespace platform
