/*
 * Opens files for reading and holds those below a registered folder inside it. A registration
 * enters its folder in two process-wide tables, one by name and one by device and inode, and takes
 * the entries out when it ends; one mutex guards both. The open functions look up the innermost
 * folder by name, let BackupFile open and check the file, pass a refusal to that folder's reporter
 * and hand the descriptor to the caller. LiesInBackupFolder works from the identities instead,
 * climbing from an open folder towards the root.
 */
#include "platform/backup_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <utility>
#include <string>

namespace platform {

namespace {

// O_NONBLOCK: a FIFO must not hold the open until a writer comes; its type is checked after.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The part of `path` below `root`, lexically; empty when it does not lie below it.
std::string Below(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::string base = root.string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string full = path.string();
  if (base.empty() || full.size() <= base.size() + 1 || full.compare(0, base.size(), base) != 0)
    return {};
  // A shared prefix is not enough: with base "/a/b", the path "/a/bc/d" has 'c' at index 4 and is
  // turned away.
  if (base != "/" && full[base.size()] != '/') return {};
  // Extra slashes go too, "/a/b//c" giving "c", since RESOLVE_BENEATH refuses an absolute path.
  std::string rest = full.substr(base.size());
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  return rest;
}

// realpath allocates its answer with malloc when given no buffer, so it must be freed with free,
// not delete.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// Where openat2 is missing: the path resolved in full must still lie below the resolved root.
int OpenResolved(const std::filesystem::path& root, const std::filesystem::path& path,
                 bool* outside) {
  std::unique_ptr<char, FreeDeleter> realRoot(::realpath(root.c_str(), nullptr));
  std::unique_ptr<char, FreeDeleter> realPath(::realpath(path.c_str(), nullptr));
  // A path that does not resolve, such as a dangling link, leaves `outside` unset and so ends as
  // kMissing.
  if (!realRoot || !realPath) return -1;
  if (Below(realRoot.get(), realPath.get()).empty()) {
    *outside = true;
    return -1;
  }
  return ::open(realPath.get(), kReadFlags | O_NOFOLLOW);
}

}  // namespace

BackupFile::Status BackupFile::Open(const std::filesystem::path& root,
                                    const std::filesystem::path& path) {
  const bool below = !root.empty() && !Below(root, path).empty();
  const int rootFd = below ? ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (below && rootFd < 0) {
    // The other overload, which would drop a file opened earlier, is not reached on this way out.
    Close();
    return Status::kMissing;
  }
  const Status status = Open(rootFd, root, path);
  if (rootFd >= 0) ::close(rootFd);
  return status;
}

BackupFile::Status BackupFile::Open(int rootFd, const std::filesystem::path& root,
                                    const std::filesystem::path& path) {
  Close();
  const std::string relative = root.empty() ? std::string() : Below(root, path);
  bool outside = false;
  if (relative.empty()) {
    m_fd = ::open(path.c_str(), kReadFlags);
  } else {
    if (rootFd < 0) return Status::kMissing;
    // Zeroed as a whole because openat2 answers EINVAL to stray values, such as a mode without
    // O_CREAT.
    struct open_how how {};
    how.flags = kReadFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    m_fd = static_cast<int>(::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how));
    const int error = errno;
    // These errors say that the system lacks the call or does not accept the request, not that the
    // path was refused, so the fallback decides.
    if (m_fd < 0 && (error == ENOSYS || error == E2BIG || error == EINVAL)) {
      m_fd = OpenResolved(root, path, &outside);
    } else if (m_fd < 0 && (error == EXDEV || error == ELOOP)) {
      // EXDEV means that the path leaves the folder; ELOOP means a magic link or too many links on
      // the way.
      outside = true;
    }
  }
  if (m_fd < 0) return outside ? Status::kOutside : Status::kMissing;
  struct stat st;
  // The type is read from the descriptor, not the path, so the file checked is the very one that
  // will be read.
  if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return Status::kNotRegular;
  }
  m_size = static_cast<int64_t>(st.st_size);
  return Status::kOpen;
}

// Forgetting the descriptor keeps the destructor from closing what the caller now owns.
int BackupFile::Release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

void BackupFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// Usable while the descriptor stays open; with none open the path ends in "-1".
std::filesystem::path BackupFile::ProcPath() const {
  return std::filesystem::path("/proc/self/fd") / std::to_string(m_fd);
}

namespace {

std::mutex g_foldersMutex;
// The registered folders, each with its registration and that one's reporter.
struct Registered {
  const BackupFolderRegistration* owner;
  BackupFolderRegistration::RefusalReporter report;
};
// Built on first use, so a registration made during static initialisation finds it ready. A
// multimap, as one folder may be registered several times.
std::multimap<std::string, Registered>& Folders() {
  static std::multimap<std::string, Registered> folders;
  return folders;
}
// The registered folders as the file system knows them: device and inode.
std::multiset<std::pair<dev_t, ino_t>>& Identities() {
  static std::multiset<std::pair<dev_t, ino_t>> identities;
  return identities;
}

std::string Trimmed(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

BackupFolderRegistration::BackupFolderRegistration(const std::filesystem::path& folder,
                                                   RefusalReporter onRefused)
    : m_folder(Trimmed(folder.string())) {
  if (m_folder.empty()) return;
  std::lock_guard<std::mutex> lock(g_foldersMutex);
  Folders().emplace(m_folder, Registered{this, std::move(onRefused)});
  struct stat st;
  // stat follows links, so the identity is that of the real folder. When it fails, the folder is
  // registered by name alone.
  if (::stat(m_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    m_identity = {st.st_dev, st.st_ino};
    m_identified = true;
    Identities().insert(m_identity);
  }
}

BackupFolderRegistration::~BackupFolderRegistration() {
  if (m_folder.empty()) return;
  std::lock_guard<std::mutex> lock(g_foldersMutex);
  const auto [first, last] = Folders().equal_range(m_folder);
  for (auto it = first; it != last; ++it) {
    // Registrations of the same folder share a key; the owner's address tells them apart.
    if (it->second.owner == this) {
      Folders().erase(it);
      break;
    }
  }
  if (m_identified) {
    auto id = Identities().find(m_identity);
    // Erased by iterator: erasing by value would also drop the entries of other registrations of
    // this folder.
    if (id != Identities().end()) Identities().erase(id);
  }
}

bool LiesInBackupFolder(int dirFd) {
  {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    if (Identities().empty()) return false;
  }
  // Up through ".." to the root, each folder against the registered ones. Each step is one
  // stat of "..", "../..", ... from `from`: the kernel walks the dots as it would open them one
  // by one. Every so many steps the walk goes on from a folder opened there, so that the path
  // stays well below PATH_MAX.
  constexpr int kStepsPerPath = 512;
  struct stat here;
  if (::fstat(dirFd, &here) != 0) return false;
  int from = dirFd;
  // The descriptor opened by this walk, if any; the caller's dirFd is not closed here.
  int owned = -1;
  std::string up;
  bool inside = false;
  for (int depth = 0, steps = 0; depth < 4096; ++depth) {
    {
      std::lock_guard<std::mutex> lock(g_foldersMutex);
      inside = Identities().count({here.st_dev, here.st_ino}) != 0;
    }
    if (inside) break;
    if (steps == kStepsPerPath) {
      // By now `up` holds 512 * 3 - 1 = 1535 bytes. The next folder is opened before `owned` is
      // closed, because `from` may be that same descriptor.
      const int next = ::openat(from, up.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (owned >= 0) ::close(owned);
      owned = next;
      if (next < 0) break;
      from = next;
      up.clear();
      steps = 0;
    }
    up.append(up.empty() ? ".." : "/..");
    ++steps;
    struct stat above;
    if (::fstatat(from, up.c_str(), &above, AT_SYMLINK_NOFOLLOW) != 0) break;
    // At the root ".." leads back to the root itself, so an unchanged identity ends the climb.
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) break;  // the root
    here = above;
  }
  if (owned >= 0) ::close(owned);
  return inside;
}

namespace {

// The innermost registered folder `path` lies below, with its refusal reporter; an empty root
// when there is none.
void ConfiningFolder(const std::filesystem::path& path, std::string* root,
                     BackupFolderRegistration::RefusalReporter* report) {
  // The reporter is copied out under the lock and called after its release, so it may itself open
  // files or register folders without a deadlock.
  std::lock_guard<std::mutex> lock(g_foldersMutex);
  for (const auto& [folder, registered] : Folders()) {
    // Folders that match are all prefixes of the path, so the longer one lies deeper. Of equal
    // names the first registered wins.
    if (folder.size() > root->size() && !Below(folder, path).empty()) {
      *root = folder;
      *report = registered.report;
    }
  }
}

}  // namespace

int OpenForReading(const std::filesystem::path& path) {
  std::string root;
  BackupFolderRegistration::RefusalReporter report;
  ConfiningFolder(path, &root, &report);
  BackupFile file;
  const BackupFile::Status status = file.Open(root, path);
  if (status == BackupFile::Status::kOutside && report) report(path);
  return status == BackupFile::Status::kOpen ? file.Release() : -1;
}

int OpenForReadingThrough(const std::filesystem::path& path, int64_t* size) {
  const int fd = OpenForReading(path);
  if (fd < 0) return -1;
  struct stat st;
  // O_NONBLOCK served to keep the open from waiting; reads should block, so it is cleared while
  // the other flags stay.
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
  return fd;
}

BackupFolderReader::~BackupFolderReader() {
  if (m_rootFd >= 0) ::close(m_rootFd);
}

int BackupFolderReader::Open(const std::filesystem::path& path, int64_t* size) {
  std::string root;
  BackupFolderRegistration::RefusalReporter report;
  ConfiningFolder(path, &root, &report);
  // A path outside the registered folders leaves the kept descriptor as it is. After a failed open
  // m_rootFd is -1, so the next call tries again even for the same root.
  if (!root.empty() && (root != m_root || m_rootFd < 0)) {
    if (m_rootFd >= 0) ::close(m_rootFd);
    m_rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_root = root;
  }
  BackupFile file;
  const BackupFile::Status status = file.Open(root.empty() ? -1 : m_rootFd, root, path);
  if (status == BackupFile::Status::kOutside && report) report(path);
  if (status != BackupFile::Status::kOpen) return -1;
  if (size != nullptr) *size = file.size();
  return file.Release();
}

}  // namespace platform
