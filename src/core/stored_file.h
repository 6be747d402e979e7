// A file of the backup folder opened for reading, confined to the folder (platform::BackupFile),
// for the readers that open files by path: they are handed the open file's /proc/self/fd path,
// so what they read is the very file that passed the checks.
#pragma once

#include <cstdint>

#include "base/fpath.h"
#include "platform/backup_file.h"

class StoredFile {
 public:
  // Opens `path`, below `backupDir`. Answers the path to read it by: the open file's
  // /proc/self/fd path; `path` itself when no regular file is there (its reader then refuses it
  // as it always did); empty, with the diagnostic "file outside the backup folder(PATH). ", when
  // a link on the way leaves the backup folder.
  FPath Open(const FPath& backupDir, const FPath& path);

  // The size of the open file; -1 when none is open.
  int64_t Size() const;

 private:
  platform::BackupFile m_file;
};
