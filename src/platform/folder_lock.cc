#include "platform/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/backup_file.h"

namespace platform {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int Flock(int fd, int operation) {
  int r;
  do {
    r = ::flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

FolderLock::Result FolderLock::Acquire(const std::filesystem::path& folder, bool wait,
                                       const std::function<void()>& onWait) {
  Release();
  m_dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_dirFd < 0) return Result::kFailed;
  // Not even a lock file goes into the backup folder.
  if (LiesInBackupFolder(m_dirFd)) {
    Release();
    return Result::kFailed;
  }
  bool told = false;
  for (;;) {
    // Opened for reading only: flock needs no more, and an existing name is never written.
    // O_NONBLOCK: a FIFO planted under the name must not hold the open.
    const int fd = ::openat(m_dirFd, kFileName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK |
                                                    O_CLOEXEC, 0600);
    struct stat own;
    if (fd < 0 || ::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
      if (fd >= 0) ::close(fd);
      Release();
      return Result::kFailed;
    }
    if (Flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK || !wait) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        Release();
        return busy ? Result::kBusy : Result::kFailed;
      }
      if (!told && onWait) onWait();
      told = true;
      if (Flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        Release();
        return Result::kFailed;
      }
    }
    // The run before may have removed the file between our open and our lock: the lock then
    // holds a file nobody else will find, and is taken again on the name as it is now.
    struct stat named;
    if (::fstatat(m_dirFd, kFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(own, named)) {
      m_fd = fd;
      return Result::kLocked;
    }
    ::close(fd);
  }
}

void FolderLock::Release() {
  if (m_fd >= 0) {
    struct stat own, named;
    if (::fstat(m_fd, &own) == 0 &&
        ::fstatat(m_dirFd, kFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(own, named)) {
      ::unlinkat(m_dirFd, kFileName, 0);
    }
    ::close(m_fd);  // ends the lock, after the name is gone
    m_fd = -1;
  }
  if (m_dirFd >= 0) ::close(m_dirFd);
  m_dirFd = -1;
}

}  // namespace platform
