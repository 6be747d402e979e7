#include "base/lent_ring.h"

#include <algorithm>
#include <utility>

LentRing::LentRing(size_t bytes)
    : m_size(std::max<size_t>(bytes, 1)), m_bytes(std::make_unique<char[]>(m_size)) {}

LentRing::~LentRing() {
  // Each loan waits as it ends; the oldest first.
  while (!m_out.empty()) m_out.pop_front();
}

bool LentRing::Fits(size_t count, size_t* begin) const {
  if (m_out.empty()) {
    *begin = 0;
    return true;
  }
  // The loans lie in one stretch, round the end, from the oldest's start to m_head; what is
  // free runs from m_head to that start.
  const size_t oldest = m_out.front().begin;
  if (oldest >= m_head) {
    *begin = m_head;
    return m_head + count <= oldest;
  }
  if (m_head + count <= m_size) {
    *begin = m_head;
    return true;
  }
  *begin = 0;
  return count <= oldest;
}

char* LentRing::Take(size_t count) {
  count = std::min(count, m_size);
  size_t begin = 0;
  while (!Fits(count, &begin)) m_out.pop_front();  // waits for the oldest loan
  m_taken = begin;
  return m_bytes.get() + begin;
}

void LentRing::Lent(size_t count, DigestQueue::Loan loan) {
  const size_t end = std::min(m_taken + count, m_size);
  if (!loan.Pending()) {
    // Nothing out: the stretch is free again at once.
    if (m_out.empty()) m_head = 0;
    return;
  }
  m_out.push_back({m_taken, end, std::move(loan)});
  m_head = end;
}
