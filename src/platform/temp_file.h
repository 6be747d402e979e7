// A private scratch file inside a chosen folder, for data that has to pass through the disk: an
// SQLite container, which SQLite opens only by name, or plaintext when the in-process pipe could
// not be had. It lives in the output folder, never beside the data it comes from (a backup is
// often read from media that must not change), only the user may read it, and it goes away on
// every way out.
//
// Where the file system allows, the file starts without a name (O_TMPFILE): writers reach it
// through its /proc/self/fd path and nothing shows in the folder; Link() gives it a name for a
// reader that insists on one. Elsewhere it gets a unique dot-name at once (O_CREAT | O_EXCL).
//
// A name is ".vantorix-<pid>-<16 hex digits>.tmp", with the process that made it. While a file
// has one, SIGINT, SIGTERM and SIGHUP (unless the process ignores or handles them itself) first
// remove it, and SQLite's -journal, -wal and -shm files beside it, then end the process as
// they would have. A process killed beyond that (SIGKILL, a power cut) leaves the name; the first
// scratch file a later run makes in the folder removes every such name whose process is gone.
// Names of another form, or of a live process, are left alone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Removes the name of every scratch file of the process, and SQLite's files beside them, now.
// Async-signal-safe: for a signal handler of the process's own that ends it.
void RemoveScratchNames();

class TempFile {
 public:
  enum class Naming {
    PreferUnnamed,  // unnamed where the file system allows, else named
    Named,          // named from the start
  };

  TempFile() = default;
  ~TempFile() { Remove(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates an empty file, mode 0600, in `folder`, making the folder and its missing parents
  // first; the folders made here are removed again by Remove() when they are left empty. False
  // when no file could be made.
  bool Create(const std::filesystem::path& folder, Naming naming = Naming::PreferUnnamed);

  // The path a writer or reader opens: /proc/self/fd/N while the file has no name, else its
  // path in the folder. Empty before Create.
  const std::filesystem::path& Path() const { return m_path; }
  bool HasName() const { return !m_name.empty(); }
  // The path a writer fills the file through: /proc/self/fd/N whether or not it has a name, so
  // that the writer reaches this very file. Empty before Create.
  std::filesystem::path WritePath() const;

  // Gives an unnamed file a unique name in its folder (a dot-name with a random part; an
  // existing entry is never replaced), after which Path() is that name. True when it has one.
  bool Link();

  // Replaces the contents by the bytes of `source`, read in pieces.
  bool FillFrom(const std::filesystem::path& source);

  // Removes the name (only while it still names this file, so that an extracted file that took
  // its place survives), the journal files SQLite may have left beside it, and the folders
  // Create made, where empty. Idempotent.
  void Remove();

 private:
  bool CreateNamed();

  int m_dirFd = -1;
  int m_fd = -1;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  std::string m_name;  // name in the folder; empty while unnamed
  int m_slot = -1;     // its place on the list the signal handler removes, or -1
  std::filesystem::path m_folder;
  std::filesystem::path m_path;
  std::vector<std::filesystem::path> m_madeFolders;  // outermost first
};

}  // namespace platform
