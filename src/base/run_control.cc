#include "base/run_control.h"

void RunControl::AddBytesRead(uint64_t bytes) noexcept {
  const uint64_t total = TotalBytes();
  uint64_t now = m_read.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    next = now + bytes;
    // Files may grow while the run reads them; the share stays within the whole.
    if (total != 0 && next > total) next = total;
  } while (!m_read.compare_exchange_weak(now, next, std::memory_order_relaxed));
  if (m_whole && next > now) m_whole->AddBytesRead(next - now);
}

StoredFileProgress::StoredFileProgress(RunControl* control, uint64_t fileSize) noexcept
    : m_control(control),
      m_size(fileSize),
      m_readBefore(control != nullptr ? control->BytesRead() : 0) {}

StoredFileProgress::~StoredFileProgress() {
  if (m_control == nullptr) return;
  const uint64_t counted = m_control->BytesRead() - m_readBefore;
  if (counted < m_size) m_control->AddBytesRead(m_size - counted);
}
