#include "platform/ring_pipe.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace platform {

RingPipe::RingPipe(size_t capacity) : m_capacity(capacity) {
  if (capacity == 0) return;
  // Left uninitialised: the system commits the pages only as the ring first fills.
  m_buffer.reset(new (std::nothrow) char[capacity]);
  m_writeOpen = m_readOpen = (m_buffer != nullptr);
}

int64_t RingPipe::Write(const void* data, size_t count) {
  const char* src = static_cast<const char*>(data);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_readOpen || !m_writeOpen) return -1;
  size_t done = 0;
  while (done < count) {
    m_writable.wait(lock,
                    [this] { return !m_readOpen || !m_writeOpen || m_head - m_tail < m_capacity; });
    if (!m_readOpen || !m_writeOpen) return -1;
    const size_t pos = static_cast<size_t>(m_head % m_capacity);
    const size_t room = m_capacity - static_cast<size_t>(m_head - m_tail);
    const size_t n = std::min({count - done, room, m_capacity - pos});
    // The run [head, head + n) is free and only this writer fills it; the reader sees it once
    // head moves, so the copy needs no lock.
    lock.unlock();
    std::memcpy(m_buffer.get() + pos, src + done, n);
    lock.lock();
    m_head += n;
    done += n;
    m_readable.notify_one();
  }
  return static_cast<int64_t>(count);
}

void RingPipe::CloseWrite() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_writeOpen = false;
  m_readable.notify_all();
  m_writable.notify_all();
}

bool RingPipe::WriteOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_writeOpen;
}

void RingPipe::ReleaseSpanLocked() {
  if (m_spanHeld == 0) return;
  m_tail += m_spanHeld;
  m_spanHeld = 0;
  m_writable.notify_one();
}

int64_t RingPipe::WaitReadable(std::unique_lock<std::mutex>& lock, size_t max) {
  ReleaseSpanLocked();
  if (!m_readOpen) return -1;
  if (max == 0) return 0;
  m_readable.wait(lock, [this] { return !m_readOpen || m_head != m_tail || !m_writeOpen; });
  if (!m_readOpen) return -1;
  const uint64_t buffered = m_head - m_tail;
  return static_cast<int64_t>(std::min<uint64_t>(buffered, max));
}

int64_t RingPipe::Read(void* buffer, size_t max) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const int64_t total = WaitReadable(lock, max);
  if (total <= 0) return total;
  const size_t pos = static_cast<size_t>(m_tail % m_capacity);
  const size_t first = std::min(static_cast<size_t>(total), m_capacity - pos);
  // [tail, tail + total) stays ours until tail moves: the writer never fills it meanwhile.
  lock.unlock();
  char* dst = static_cast<char*>(buffer);
  std::memcpy(dst, m_buffer.get() + pos, first);
  std::memcpy(dst + first, m_buffer.get(), static_cast<size_t>(total) - first);
  lock.lock();
  if (m_readOpen) {
    m_tail += static_cast<uint64_t>(total);
    m_writable.notify_one();
  }
  return total;
}

int64_t RingPipe::ReadSpan(const char** data, size_t max) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const int64_t total = WaitReadable(lock, max);
  *data = nullptr;
  if (total <= 0) return total;
  const size_t pos = static_cast<size_t>(m_tail % m_capacity);
  m_spanHeld = std::min(static_cast<size_t>(total), m_capacity - pos);
  *data = m_buffer.get() + pos;
  return static_cast<int64_t>(m_spanHeld);
}

void RingPipe::CloseRead() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_readOpen = false;
  m_spanHeld = 0;
  m_tail = m_head;
  m_readable.notify_all();
  m_writable.notify_all();
}

bool RingPipe::ReadOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_readOpen;
}

}  // namespace platform
