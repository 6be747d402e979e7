#include "base/digest_queue.h"

#include <openssl/evp.h>

#include <algorithm>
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

}  // namespace

DigestQueue::DigestQueue(unsigned threads, size_t pieces, size_t pieceBytes)
    : m_pieceBytes(std::max<size_t>(pieceBytes, 1)), m_pieceLimit(std::max<size_t>(pieces, 1)) {
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) m_workers.push_back(std::make_unique<Worker>());
}

DigestQueue::~DigestQueue() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  for (auto& worker : m_workers) {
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
  std::lock_guard<std::mutex> lock(m_mutex);
  if (ctx == nullptr || !StartLocked()) return nullptr;
  std::unique_ptr<Job> job(new Job);
  job->m_queue = this;
  job->m_ctx = ctx;
  // The thread with the fewest files open, then the fewest bytes waiting, so that large files
  // written at once are hashed side by side.
  size_t best = 0;
  for (size_t i = 1; i < m_started; ++i) {
    const Worker& worker = *m_workers[i];
    const Worker& chosen = *m_workers[best];
    if (worker.jobs < chosen.jobs || (worker.jobs == chosen.jobs && worker.queued < chosen.queued))
      best = i;
  }
  job->m_worker = best;
  ++m_workers[best]->jobs;
  return job;
}

char* DigestQueue::TakePiece(std::unique_lock<std::mutex>& lock) {
  if (m_free.empty() && m_pieces.size() < m_pieceLimit) {
    m_pieces.push_back(std::make_unique<char[]>(m_pieceBytes));
    return m_pieces.back().get();
  }
  m_settled.wait(lock, [this] { return !m_free.empty(); });
  char* piece = m_free.back();
  m_free.pop_back();
  return piece;
}

void DigestQueue::Push(std::unique_lock<std::mutex>& lock, Job& job, const char* data,
                       char* piece, uint64_t count, std::function<void()> then) {
  Worker& worker = *m_workers[job.m_worker];
  worker.queued += count;
  worker.tasks.push_back({&job, data, piece, count, std::move(then)});
  ++job.m_pending;
  ++job.m_handed;
  lock.unlock();
  worker.work.notify_one();
}

void DigestQueue::Feed(Job& job, const char* data, uint64_t count) {
  if (count == 0) return;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (data == nullptr) {
    Push(lock, job, nullptr, nullptr, count);
    return;
  }
  while (count > 0) {
    if (!lock.owns_lock()) lock.lock();
    char* piece = TakePiece(lock);
    lock.unlock();
    const size_t size = static_cast<size_t>(std::min<uint64_t>(count, m_pieceBytes));
    std::memcpy(piece, data, size);
    data += size;
    count -= size;
    lock.lock();
    Push(lock, job, piece, piece, size);
  }
}

uint64_t DigestQueue::TryFeed(Job& job, const char* data, uint64_t count) {
  uint64_t fed = 0;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (fed < count) {
    if (!lock.owns_lock()) lock.lock();
    if (m_free.empty() && m_pieces.size() >= m_pieceLimit) break;
    char* piece = TakePiece(lock);
    lock.unlock();
    const size_t size = static_cast<size_t>(std::min<uint64_t>(count - fed, m_pieceBytes));
    std::memcpy(piece, data + fed, size);
    fed += size;
    lock.lock();
    Push(lock, job, piece, piece, size);
  }
  return fed;
}

DigestQueue::Loan DigestQueue::Lend(Job& job, const char* data, uint64_t count) {
  Loan loan;
  if (count == 0 || data == nullptr) return loan;
  std::unique_lock<std::mutex> lock(m_mutex);
  loan.m_queue = this;
  loan.m_progress = job.m_progress;
  loan.m_mark = job.m_handed + 1;
  Push(lock, job, data, nullptr, count);
  return loan;
}

DigestQueue::Loan& DigestQueue::Loan::operator=(Loan&& other) noexcept {
  if (this != &other) {
    Wait();
    m_queue = std::exchange(other.m_queue, nullptr);
    m_progress = std::move(other.m_progress);
    m_mark = other.m_mark;
  }
  return *this;
}

void DigestQueue::Loan::Wait() {
  if (m_queue == nullptr) return;
  std::unique_lock<std::mutex> lock(m_queue->m_mutex);
  m_queue->m_settled.wait(lock, [this] { return m_progress->done >= m_mark; });
  m_queue = nullptr;
  m_progress.reset();
}

void DigestQueue::Then(Job& job, std::function<void()> then) {
  std::unique_lock<std::mutex> lock(m_mutex);
  Push(lock, job, nullptr, nullptr, 0, std::move(then));
}

bool DigestQueue::Close(Job& job) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_settled.wait(lock, [&job] { return job.m_pending == 0; });
  if (job.m_queue != nullptr) --m_workers[job.m_worker]->jobs;
  job.m_queue = nullptr;
  return !job.m_failed;
}

void DigestQueue::Run(Worker& worker) {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    worker.work.wait(lock, [&] { return m_stop || !worker.tasks.empty(); });
    if (worker.tasks.empty()) return;  // stopping, and nothing is left
    Task task = std::move(worker.tasks.front());
    worker.tasks.pop_front();
    if (task.then) {
      --task.job->m_pending;
      ++task.job->m_progress->done;
      m_settled.notify_all();
      lock.unlock();
      // The job may be gone once this returns.
      task.then();
      task.then = nullptr;
      lock.lock();
      continue;
    }
    lock.unlock();
    // A job whose update failed once digests nothing more: its digest is lost anyway.
    const bool ok = task.job->m_failed || Update(task.job->m_ctx, task.data, task.count);
    lock.lock();
    if (!ok) task.job->m_failed = true;
    if (task.piece != nullptr) m_free.push_back(task.piece);
    worker.queued -= task.count;
    --task.job->m_pending;
    ++task.job->m_progress->done;
    m_settled.notify_all();
  }
}
