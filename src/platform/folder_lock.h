// An advisory lock on an output folder for the length of one run, so that two runs never write
// into one folder at once (a file split across parts would get the data of both). It is an
// flock(2) on the file ".vantorix.lock" kept in the folder while the run lasts and removed
// after it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace platform {

class FolderLock {
 public:
  enum class Result {
    kLocked,  // this run holds the folder
    kBusy,    // another run holds it, and waiting was not asked for
    kFailed,  // no lock file could be made there (an unwritable folder, a folder in its place)
  };

  // The name of the lock file inside the folder.
  static constexpr char kFileName[] = ".vantorix.lock";

  FolderLock() = default;
  // Releases the lock.
  ~FolderLock() { Release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock on `folder` (which must exist). When another run holds it: with `wait`,
  // calls `onWait` once and waits until that run ends; without, answers kBusy at once. The lock
  // file is created without following a link, and a lock taken on a file that its last holder
  // removed meanwhile is taken again on the new one.
  Result Acquire(const std::filesystem::path& folder, bool wait,
                 const std::function<void()>& onWait = {});

  // Removes the lock file (while it is still the one locked here) and ends the lock.
  void Release();

  bool Held() const { return m_fd >= 0; }

 private:
  int m_dirFd = -1;
  int m_fd = -1;
};

}  // namespace platform
