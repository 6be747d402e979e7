#include "extract/stored_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "extract/output_file.h"
#include "platform/file_system.h"
#include "platform/backup_file.h"

namespace {

constexpr size_t kPiece = 1 << 20;

}  // namespace

bool StreamStoredFile(const FPath& path, const ChunkSink& sink) {
  // Only regular files: a FIFO would wait for a writer that never comes.
  if (!platform::IsRegularFile(path.Native())) return false;
  const int fd = platform::OpenForReading(path.Native());
  if (fd < 0) return false;
  std::string piece(kPiece, '\0');
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n == 0) break;
    if (n < 0 || !sink(piece.data(), static_cast<int32_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  sink(nullptr, 0);
  return ok;
}

bool CopyStoredFile(const FPath& path, const FPath& root, const FPath& relative,
                    const CopyTimes* times, const ManifestTarget& manifest,
                    const FPath& storedFile) {
  OutputFile out;
  out.RecordTo(manifest, storedFile.empty() ? path : storedFile, {});
  bool opened = false;
  uint64_t offset = 0;
  bool written = true;
  const bool read = StreamStoredFile(path, [&](const char* data, int32_t count) {
    if (!opened) {
      opened = true;
      written = out.Open(root, relative, false);
    }
    if (data == nullptr || count <= 0 || !written) return written;
    written = out.WriteAt(offset, data, static_cast<size_t>(count));
    offset += static_cast<uint64_t>(count);
    return written;
  });
  if (read && written && opened && times != nullptr) {
    out.SetTimes(times->accessed, times->modified, times->accessedNsec, times->modifiedNsec);
  }
  const bool closed = opened && out.Close();
  return read && written && closed;
}
