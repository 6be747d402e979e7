// Digests taken on threads of their own, so that the thread writing a file does not also hash
// it: the bytes handed over are lent (read where they are until the lender waits for the loan)
// or copied into pieces of a fixed, reused set, and hashed on a digest thread in the order they
// were given, while the writer goes on; what is to follow a file's digest (its record) can run
// on that thread too. Memory stays within the pieces whatever the sizes; a writer waits for a
// piece only when the digest threads are behind.
#pragma once

#include <openssl/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class DigestQueue {
 public:
  // `threads` digest threads (started with the first job) sharing `pieces` pieces of
  // `pieceBytes` bytes each.
  DigestQueue(unsigned threads, size_t pieces, size_t pieceBytes);
  // Every job must have ended (Close or its destruction) before.
  ~DigestQueue();
  DigestQueue(const DigestQueue&) = delete;
  DigestQueue& operator=(const DigestQueue&) = delete;

  // What a job's digest threads have taken in, for Loan.
  struct Progress {
    uint64_t done = 0;  // tasks digested (under the queue's mutex)
  };

  // Bytes lent to a job (Lend): they must stay as they are until Wait returns (which ending the
  // loan does too). An empty loan (nothing lent, or the bytes digested at once) waits for nothing.
  class Loan {
   public:
    Loan() = default;
    ~Loan() { Wait(); }
    Loan(Loan&& other) noexcept { *this = std::move(other); }
    Loan& operator=(Loan&& other) noexcept;
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;
    void Wait();
    // True until waited for, when something was lent.
    bool Pending() const { return m_queue != nullptr; }

   private:
    friend class DigestQueue;
    DigestQueue* m_queue = nullptr;
    std::shared_ptr<const Progress> m_progress;
    uint64_t m_mark = 0;
  };

  // One digest fed through the queue. Destroying it waits for what was handed over.
  class Job {
   public:
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

   private:
    friend class DigestQueue;
    Job() = default;
    DigestQueue* m_queue = nullptr;
    EVP_MD_CTX* m_ctx = nullptr;
    size_t m_worker = 0;
    size_t m_pending = 0;  // tasks handed over, not yet digested (under the queue's mutex)
    uint64_t m_handed = 0;
    std::shared_ptr<Progress> m_progress = std::make_shared<Progress>();
    bool m_failed = false;
  };

  // A job that updates `ctx`, which nobody else touches until the job is closed; null when no
  // digest thread could be had (the caller digests by itself then).
  std::unique_ptr<Job> Open(EVP_MD_CTX* ctx);
  // `count` bytes from `data` (zeros when `data` is null) go into the job's digest after those
  // handed over before. `data` may be reused as soon as this returns.
  void Feed(Job& job, const char* data, uint64_t count);
  // As Feed, but only as far as pieces are free now, never waiting for one: answers how many of
  // the bytes were handed over (the caller digests the rest itself, once the job is closed).
  uint64_t TryFeed(Job& job, const char* data, uint64_t count);
  // The same without a copy: the bytes are read where they are, on a digest thread.
  Loan Lend(Job& job, const char* data, uint64_t count);
  // Waits until all that was handed over is in the digest; false when an update failed.
  bool Close(Job& job);
  // Runs `then` on the job's digest thread once all that was handed over before is in the
  // digest, without waiting for it here: the job counts as settled by then (Close answers at
  // once), so `then` may close and end it. Nothing may be handed to the job after this.
  void Then(Job& job, std::function<void()> then);

 private:
  struct Task {
    Job* job;
    const char* data;  // null: zeros
    char* piece;       // the piece `data` is in, when it is one of the queue's
    uint64_t count;
    std::function<void()> then{};  // Then's: run once the tasks before it are digested
  };
  struct Worker {
    std::deque<Task> tasks;
    uint64_t queued = 0;  // bytes of its tasks not digested yet
    size_t jobs = 0;      // jobs open on it
    std::condition_variable work;
    std::thread thread;
  };

  bool StartLocked();
  char* TakePiece(std::unique_lock<std::mutex>& lock);
  void Push(std::unique_lock<std::mutex>& lock, Job& job, const char* data, char* piece,
            uint64_t count, std::function<void()> then = {});
  void Run(Worker& worker);

  const size_t m_pieceBytes;
  const size_t m_pieceLimit;
  std::mutex m_mutex;
  std::condition_variable m_settled;  // a piece came back, a job's pending count fell
  std::vector<std::unique_ptr<char[]>> m_pieces;
  std::vector<char*> m_free;
  std::vector<std::unique_ptr<Worker>> m_workers;
  size_t m_started = 0;
  bool m_startFailed = false;
  bool m_stop = false;
};
