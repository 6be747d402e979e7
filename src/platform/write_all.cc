#include "platform/write_all.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

bool WriteAll(int fd, const char* data, size_t count, off_t offset, size_t maxPiece) {
  if (maxPiece == 0) maxPiece = kWritePiece;
  while (count > 0) {
    const size_t piece = std::min(count, maxPiece);
    const ssize_t n = offset >= 0 ? ::pwrite(fd, data, piece, offset) : ::write(fd, data, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

}  // namespace platform
