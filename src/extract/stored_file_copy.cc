#include "extract/stored_file_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "extract/output_file.h"
#include "platform/backup_file.h"

namespace {

constexpr size_t kCopyChunk = 4 << 20;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool CopyStoredFile(const FPath& input, const FPath& root, const FPath& relative,
                    const ManifestTarget& manifest) {
  if (input.empty()) return false;
  // A FIFO in the backup folder must not hold the open; only a regular file is read.
  Fd in{platform::OpenForReadingThrough(input.Native())};
  if (in.fd < 0) return false;
  struct stat st;
  if (::fstat(in.fd, &st) != 0) return false;

  OutputFile out;
  out.RecordTo(manifest, input, {});
  if (!out.Open(root, relative, false)) return false;
  auto buffer = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  uint64_t offset = 0;
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.get(), kCopyChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!out.WriteAt(offset, buffer.get(), static_cast<size_t>(n))) return false;
    offset += static_cast<uint64_t>(n);
  }
  const int64_t modified = static_cast<int64_t>(st.st_mtim.tv_sec);
  return out.SetTimes(modified, modified) && out.Close();
}
