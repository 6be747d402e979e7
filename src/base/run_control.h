// What a front end can see of one extraction run and ask of it while it goes: how many of the
// run's stored bytes have been read so far out of how many, and a request to stop. The front
// end, the worker and every extraction path of the run share one object (the paths reach it
// through the handler); every member is safe from any thread, and RequestStop also from a
// signal handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

class RunControl {
 public:
  RunControl() = default;
  // One part of a larger run (an entry of the whole backup): a stop asked of the whole stops
  // this part too, and the bytes this part reads count for the whole as well. The part keeps a
  // total of its own, so its files are topped up by what this part read, not the whole.
  explicit RunControl(std::shared_ptr<RunControl> whole) : m_whole(std::move(whole)) {}

  // A file being written when the stop came may take this many more bytes to finish; one that
  // needs more is abandoned and removed. Files of a few MiB still end whole within a fraction
  // of a second.
  static constexpr uint64_t kFinishAfterStopBytes = uint64_t{4} << 20;

  // The run ends after the file or entry being written: nothing new is started.
  void RequestStop() noexcept { m_stop.store(true, std::memory_order_relaxed); }
  bool StopRequested() const noexcept {
    return m_stop.load(std::memory_order_relaxed) || (m_whole && m_whole->StopRequested());
  }

  // The stored bytes of what the run reads, known before it starts.
  void SetTotalBytes(uint64_t bytes) noexcept { m_total.store(bytes, std::memory_order_relaxed); }
  uint64_t TotalBytes() const noexcept { return m_total.load(std::memory_order_relaxed); }

  // Stored bytes read so far; never more than the total once a total is set.
  void AddBytesRead(uint64_t bytes) noexcept;
  uint64_t BytesRead() const noexcept { return m_read.load(std::memory_order_relaxed); }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free, "RequestStop runs in signal handlers");
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_total{0};
  std::atomic<uint64_t> m_read{0};
  const std::shared_ptr<RunControl> m_whole;
};

// The stored bytes of one file as the run reads it: the stream of a decryption adds as it goes,
// and when the file is done (however it was read: decrypted, unpacked as it is, copied) the
// count is topped up to the file's whole size, so the share of the run ends where it should.
// A null control counts nothing.
class StoredFileProgress {
 public:
  StoredFileProgress(RunControl* control, uint64_t fileSize) noexcept;
  ~StoredFileProgress();
  StoredFileProgress(const StoredFileProgress&) = delete;
  StoredFileProgress& operator=(const StoredFileProgress&) = delete;

 private:
  RunControl* m_control;
  uint64_t m_size;
  uint64_t m_readBefore;
};
