// A writer's buffer for bytes it lends to the manifest's digest threads while it goes on: one
// block of memory handed out in stretches one after another, round the end and back to the
// start; a stretch is taken again only once the loan of the bytes it held has been waited for,
// oldest first. Memory stays at the ring's size whatever the files; the writer waits only when
// the digest threads are a whole ring behind it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>

#include "base/digest_queue.h"

class LentRing {
 public:
  explicit LentRing(size_t bytes);
  // Waits for every loan still out.
  ~LentRing();
  LentRing(const LentRing&) = delete;
  LentRing& operator=(const LentRing&) = delete;

  size_t Size() const { return m_size; }
  // `count` bytes (at most Size()) free to be filled, after waiting for the loans still held
  // by any of them. The stretch is the caller's until the next Take.
  char* Take(size_t count);
  // The stretch taken last, or the first `count` bytes of it, was lent: `loan` ends before
  // those bytes are handed out again. An empty loan frees them at once.
  void Lent(size_t count, DigestQueue::Loan loan);

 private:
  struct Out {
    size_t begin, end;
    DigestQueue::Loan loan;
  };
  // True when [m_head, m_head + count) or, round the end, [0, count) holds no loan.
  bool Fits(size_t count, size_t* begin) const;

  const size_t m_size;
  std::unique_ptr<char[]> m_bytes;
  std::deque<Out> m_out;  // oldest first
  size_t m_head = 0;      // where the stretch after the last lent one begins
  size_t m_taken = 0;     // where the stretch taken last begins
};
