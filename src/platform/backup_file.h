// Opening a file of the backup folder for reading, confined to that folder. A backup is made by
// someone else: a stored file may be a symbolic link to a file of this machine (a service that
// returned extraction results to whoever sent the backup would hand that file out), or a FIFO
// that would block the reader. So every file below the backup folder is opened beneath the
// folder's own descriptor (openat2 with RESOLVE_BENEATH): a link that stays inside the folder is
// followed, one that leaves it (absolute, or climbing out with "..") is refused, and only a
// regular file is taken. The backup folder itself is the user's choice and resolves as it is.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace platform {

class BackupFile {
 public:
  enum class Status {
    kOpen,        // a regular file inside the folder, open for reading
    kMissing,     // nothing there, or it could not be opened
    kNotRegular,  // a folder, FIFO, device or socket
    kOutside,     // a link on the way leaves the backup folder
  };

  BackupFile() = default;
  ~BackupFile() { Close(); }
  BackupFile(const BackupFile&) = delete;
  BackupFile& operator=(const BackupFile&) = delete;

  // Opens `path` for reading. A path below `root` is confined to it as above; any other path (or
  // any path with an empty root) is opened as it resolves: it is no file of the backup.
  Status Open(const std::filesystem::path& root, const std::filesystem::path& path);
  // The same, with `root` open already as `rootFd` (a folder descriptor; -1 when it could not be
  // opened, which makes every path below it missing).
  Status Open(int rootFd, const std::filesystem::path& root, const std::filesystem::path& path);
  void Close();
  // Hands the open descriptor over to the caller; -1 when none is open.
  int Release();

  int fd() const { return m_fd; }
  // The size of the file open, as it measured when opened.
  int64_t size() const { return m_size; }
  // /proc/self/fd/N: the open file for code that opens by path; it reaches this very file.
  std::filesystem::path ProcPath() const;

 private:
  int m_fd = -1;
  int64_t m_size = 0;
};

// While one lives, the folder counts as a backup folder: OpenForReading confines every path below
// it as BackupFile does, and tells `onRefused` (when given) of each path it refuses because a link
// leaves the folder. An opened backup (the handler) holds one for its folder.
class BackupFolderRegistration {
 public:
  using RefusalReporter = std::function<void(const std::filesystem::path& path)>;
  explicit BackupFolderRegistration(const std::filesystem::path& folder,
                                    RefusalReporter onRefused = {});
  ~BackupFolderRegistration();
  BackupFolderRegistration(const BackupFolderRegistration&) = delete;
  BackupFolderRegistration& operator=(const BackupFolderRegistration&) = delete;

 private:
  std::string m_folder;
  std::pair<dev_t, ino_t> m_identity{};
  bool m_identified = false;
};

// True when the open folder is a registered backup folder or lies inside one (by device and
// inode, whatever path led to it): nothing may be written there.
bool LiesInBackupFolder(int dirFd);

// Opens a file for reading, as every reader of backup data does: below a registered backup
// folder confined to it (the innermost one when they nest), elsewhere as the path resolves.
// Answers the descriptor (close-on-exec, non-blocking) of a regular file, or -1. A path refused
// because a link leaves its backup folder goes to that folder's refusal reporter.
int OpenForReading(const std::filesystem::path& path);

// OpenForReading for a reader that reads the file through: the descriptor reads blocking (the
// open itself never waits, so a FIFO is never opened), *size (when given) receives the file's
// size. -1, with nothing left open, when the file cannot be opened so or measured.
int OpenForReadingThrough(const std::filesystem::path& path, int64_t* size = nullptr);

// OpenForReading for a thread that opens many files of one backup folder: the folder that
// confines them stays open from one open to the next instead of being opened for each (it is
// looked up for every path as OpenForReading looks it up, and opened again when it changes).
// One thread's at a time.
class BackupFolderReader {
 public:
  BackupFolderReader() = default;
  ~BackupFolderReader();
  BackupFolderReader(const BackupFolderReader&) = delete;
  BackupFolderReader& operator=(const BackupFolderReader&) = delete;

  // As OpenForReading(path); *size, when given, receives the size of the file opened.
  int Open(const std::filesystem::path& path, int64_t* size = nullptr);

 private:
  std::string m_root;
  int m_rootFd = -1;
};

}  // namespace platform
