// Writing a buffer whole to an open file descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform {

// Data goes to the disk in writes of at most this much. A longer write makes the kernel back it
// with large page-cache folios, whose allocation costs far more than that of the small ones
// (measured: a 1 GiB module of 50 MiB files wrote in twice the time with whole-block writes);
// 256 KiB keeps the syscall count negligible.
inline constexpr size_t kWritePiece = 256 * 1024;

// Writes all `count` bytes, in pieces of at most `maxPiece` bytes (0: kWritePiece), going on
// after an interrupted call. At `offset` (pwrite, the file position unchanged) when it is 0 or
// more, else at the file position. False on the first error or a write that takes nothing.
bool WriteAll(int fd, const char* data, size_t count, off_t offset = -1,
              size_t maxPiece = kWritePiece);

}  // namespace platform
