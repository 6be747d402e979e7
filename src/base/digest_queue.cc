#include "base/digest_queue.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>

#include "platform/thread_name.h"

namespace {

// Zeros (holes) are digested from this, a piece at a time.
constexpr size_t kZeroPiece = 64 << 10;
const char kZeros[kZeroPiece] = {};

bool Update(EVP_MD_CTX* ctx, const char* data, uint64_t count) {
  if (data != nullptr) return EVP_DigestUpdate(ctx, data, static_cast<size_t>(count)) == 1;
  while (count > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, kZeroPiece));
    if (EVP_DigestUpdate(ctx, kZeros, piece) != 1) return false;
    count -= piece;
  }
  return true;
}

// The threads that open jobs, numbered in the order each first opens one: a thread's jobs go
// to the digest thread of its number.
unsigned OpenerNumber() {
  static std::atomic<unsigned> next{0};
  thread_local const unsigned number = next.fetch_add(1, std::memory_order_relaxed);
  return number;
}

}  // namespace

DigestQueue::DigestQueue(unsigned threads, size_t pieces, size_t pieceBytes)
    : m_pieceBytes(std::max<size_t>(pieceBytes, 1)), m_pieceLimit(std::max<size_t>(pieces, 1)) {
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) m_workers.push_back(std::make_unique<Worker>());
}

DigestQueue::~DigestQueue() {
  for (auto& worker : m_workers) {
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      worker->stop = true;
    }
    worker->work.notify_all();
    if (worker->thread.joinable()) worker->thread.join();
  }
}

DigestQueue::Job::~Job() {
  if (m_queue != nullptr) m_queue->Close(*this);
}

bool DigestQueue::StartLocked() {
  if (m_startFailed) return false;
  while (m_started < m_workers.size()) {
    Worker& worker = *m_workers[m_started];
    try {
      worker.thread = std::thread([this, &worker] {
        platform::NameThisThread("vx-digest");
        Run(worker);
      });
    } catch (const std::system_error&) {
      // The threads that did start serve every job.
      if (m_started == 0) m_startFailed = true;
      return m_started > 0;
    }
    ++m_started;
  }
  return true;
}

std::unique_ptr<DigestQueue::Job> DigestQueue::Open(EVP_MD_CTX* ctx) {
  if (ctx == nullptr) return nullptr;
  size_t started = m_running.load(std::memory_order_acquire);
  if (started == 0) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!StartLocked()) return nullptr;
    started = m_started;
    m_running.store(started, std::memory_order_release);
  }
  std::unique_ptr<Job> job(new Job);
  job->m_queue = this;
  job->m_ctx = ctx;
  job->m_worker = m_workers[OpenerNumber() % started].get();
  return job;
}

char* DigestQueue::TakePiece(bool wait) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_free.empty() && m_pieces.size() < m_pieceLimit) {
    m_pieces.push_back(std::make_unique<char[]>(m_pieceBytes));
    return m_pieces.back().get();
  }
  if (m_free.empty() && !wait) return nullptr;
  m_pieceFreed.wait(lock, [this] { return !m_free.empty(); });
  char* piece = m_free.back();
  m_free.pop_back();
  return piece;
}

void DigestQueue::GiveBack(char* piece) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free.push_back(piece);
  }
  m_pieceFreed.notify_one();
}

uint64_t DigestQueue::Push(Job& job, const char* data, char* piece, uint64_t count,
                           std::function<void()> then) {
  Worker& worker = *job.m_worker;
  std::unique_lock<std::mutex> lock(worker.mutex);
  worker.tasks.push_back({&job, data, piece, count, std::move(then)});
  ++job.m_pending;
  const uint64_t number = ++worker.handed;
  const bool wake = worker.sleeping;
  lock.unlock();
  // A thread at work takes the task up when it comes to it, without being woken.
  if (wake) worker.work.notify_one();
  return number;
}

void DigestQueue::Feed(Job& job, const char* data, uint64_t count) {
  if (count == 0) return;
  if (data == nullptr) {
    Push(job, nullptr, nullptr, count);
    return;
  }
  while (count > 0) {
    char* piece = TakePiece(true);
    const size_t size = static_cast<size_t>(std::min<uint64_t>(count, m_pieceBytes));
    std::memcpy(piece, data, size);
    data += size;
    count -= size;
    Push(job, piece, piece, size);
  }
}

uint64_t DigestQueue::TryFeed(Job& job, const char* data, uint64_t count) {
  uint64_t fed = 0;
  while (fed < count) {
    char* piece = TakePiece(false);
    if (piece == nullptr) break;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(count - fed, m_pieceBytes));
    std::memcpy(piece, data + fed, size);
    fed += size;
    Push(job, piece, piece, size);
  }
  return fed;
}

DigestQueue::Loan DigestQueue::Lend(Job& job, const char* data, uint64_t count) {
  Loan loan;
  if (count == 0 || data == nullptr) return loan;
  loan.m_mark = Push(job, data, nullptr, count);
  loan.m_worker = job.m_worker;
  return loan;
}

DigestQueue::Loan& DigestQueue::Loan::operator=(Loan&& other) noexcept {
  if (this != &other) {
    Wait();
    m_worker = std::exchange(other.m_worker, nullptr);
    m_mark = other.m_mark;
  }
  return *this;
}

void DigestQueue::Loan::Wait() {
  if (m_worker == nullptr) return;
  Worker& worker = *m_worker;
  std::unique_lock<std::mutex> lock(worker.mutex);
  worker.settled.wait(lock, [&] { return worker.finished >= m_mark; });
  m_worker = nullptr;
}

void DigestQueue::Then(Job& job, std::function<void()> then) {
  Push(job, nullptr, nullptr, 0, std::move(then));
}

bool DigestQueue::Close(Job& job) {
  if (job.m_queue == nullptr) return !job.m_failed;
  Worker& worker = *job.m_worker;
  std::unique_lock<std::mutex> lock(worker.mutex);
  worker.settled.wait(lock, [&job] { return job.m_pending == 0; });
  job.m_queue = nullptr;
  return !job.m_failed;
}

void DigestQueue::Run(Worker& worker) {
  std::unique_lock<std::mutex> lock(worker.mutex);
  while (true) {
    if (worker.tasks.empty() && !worker.stop) {
      worker.sleeping = true;
      worker.work.wait(lock, [&] { return worker.stop || !worker.tasks.empty(); });
      worker.sleeping = false;
    }
    if (worker.tasks.empty()) return;  // stopping, and nothing is left
    Task task = std::move(worker.tasks.front());
    worker.tasks.pop_front();
    if (task.then) {
      --task.job->m_pending;
      ++worker.finished;
      lock.unlock();
      worker.settled.notify_all();
      // The job may be gone once this returns.
      task.then();
      task.then = nullptr;
      lock.lock();
      continue;
    }
    const bool failed = task.job->m_failed;
    lock.unlock();
    // A job whose update failed once digests nothing more: its digest is lost anyway.
    const bool ok = failed || Update(task.job->m_ctx, task.data, task.count);
    if (task.piece != nullptr) GiveBack(task.piece);
    lock.lock();
    if (!ok) task.job->m_failed = true;
    --task.job->m_pending;
    ++worker.finished;
    lock.unlock();
    worker.settled.notify_all();
    lock.lock();
  }
}
