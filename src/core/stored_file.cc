#include "core/stored_file.h"

#include <sys/stat.h>

#include "base/diag.h"

FPath StoredFile::Open(const FPath& backupDir, const FPath& path) {
  switch (m_file.Open(backupDir.Native(), path.Native())) {
    case platform::BackupFile::Status::kOpen:
      return FPath::FromAnsi(m_file.ProcPath().string());
    case platform::BackupFile::Status::kOutside:
      DiagPrintf("file outside the backup folder(%s). \n", path.ToAnsi().c_str());
      return FPath();
    case platform::BackupFile::Status::kMissing:
    case platform::BackupFile::Status::kNotRegular:
      break;
  }
  return path;
}

int64_t StoredFile::Size() const {
  struct stat st;
  if (m_file.fd() < 0 || ::fstat(m_file.fd(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}
