// RingPipe: a pipe inside the process, between one writer thread and one reader thread.
//
// A kernel pipe holds at most 1 MiB for an ordinary user and moves too little for a decryption
// that runs beside archive extraction, so the plaintext travels through a ring buffer of our own
// instead. A read blocks until data or the end of data arrives; a write blocks while the ring is
// full; closing the write end is the end of data; once the read end is closed every write fails,
// which is how a reader that gives up stops its writer.
//
// Each byte is copied once, from the writer's buffer into the ring. The reader may take the bytes
// in place (ReadSpan) rather than have them copied out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class RingPipe {
 public:
  // Both ends start open. If the buffer cannot be had (or the capacity is 0) both ends start
  // closed, so that ReadOpen() tells whether the pipe was made.
  explicit RingPipe(size_t capacity);
  RingPipe(const RingPipe&) = delete;
  RingPipe& operator=(const RingPipe&) = delete;

  // Write end. Copies all `count` bytes into the ring, waiting for room while it is full.
  // Answers `count`, or -1 when the write end is closed or the read end is (or becomes) closed
  // before every byte was taken.
  int64_t Write(const void* data, size_t count);
  // End of data: the reader sees it after the last byte written. Idempotent.
  void CloseWrite();
  bool WriteOpen() const;

  // Read end. Waits until at least one byte or the end of data is there, then copies up to
  // `max` bytes. Answers the count, 0 at the end of data (or when `max` is 0), -1 once the read
  // end is closed.
  int64_t Read(void* buffer, size_t max);
  // Like Read, but hands out up to `max` bytes where they lie in the ring, one contiguous run
  // (shorter where the ring wraps). The run stays valid, and its room stays taken, until the
  // next Read, ReadSpan or CloseRead.
  int64_t ReadSpan(const char** data, size_t max);
  // Drops whatever is still buffered and fails every later or waiting write. Idempotent.
  void CloseRead();
  bool ReadOpen() const;

 private:
  // Waits for readable bytes; answers how many may be taken at once (0 at end of data, -1 when
  // the read end is closed). The caller holds `lock`.
  int64_t WaitReadable(std::unique_lock<std::mutex>& lock, size_t max);
  void ReleaseSpanLocked();

  const size_t m_capacity;
  std::unique_ptr<char[]> m_buffer;

  mutable std::mutex m_mutex;
  std::condition_variable m_readable;
  std::condition_variable m_writable;
  // Running byte counts: written by the writer, released by the reader. head - tail bytes are
  // buffered; the first `m_spanHeld` of them are lent out through ReadSpan.
  uint64_t m_head = 0;
  uint64_t m_tail = 0;
  size_t m_spanHeld = 0;
  bool m_writeOpen = false;
  bool m_readOpen = false;
};

}  // namespace platform
