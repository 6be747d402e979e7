// Digests taken on threads of their own, so that the thread writing a file does not also hash
// it: the bytes handed over are lent (read where they are until the lender waits for the loan)
// or copied into pieces of a fixed, reused set, and hashed on a digest thread in the order they
// were given, while the writer goes on; what is to follow a file's digest (its record) can run
// on that thread too. Memory stays within the pieces whatever the sizes; a writer waits for a
// piece only when the digest threads are behind.
#pragma once

#include <openssl/types.h>

#include <atomic>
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

 private:
  struct Worker;

 public:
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
    bool Pending() const { return m_worker != nullptr; }

   private:
    friend class DigestQueue;
    Worker* m_worker = nullptr;
    uint64_t m_mark = 0;  // the worker's task that reads the bytes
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
    Worker* m_worker = nullptr;
    EVP_MD_CTX* m_ctx = nullptr;
    size_t m_pending = 0;  // tasks handed over, not yet digested (under the worker's mutex)
    bool m_failed = false;
  };

  // A job that updates `ctx`, which nobody else touches until the job is closed; null when no
  // digest thread could be had (the caller digests by itself then). The jobs one thread opens
  // all go to the same digest thread, and the threads that open jobs are spread over the digest
  // threads in turn: several writers each writing a large file never wait on one digest thread
  // while another has nothing to do.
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
  // One digest thread and its tasks, in the order handed over; each with a lock of its own, so
  // that the writers handing bytes to one thread never wait on those of another.
  struct Worker {
    std::mutex mutex;
    std::condition_variable work;     // a task came, or the queue stops
    std::condition_variable settled;  // a task was digested
    std::deque<Task> tasks;
    uint64_t handed = 0;    // tasks ever handed to it
    uint64_t finished = 0;  // of them, those digested (in the order handed)
    bool sleeping = false;
    bool stop = false;
    std::thread thread;
  };

  bool StartLocked();
  char* TakePiece(bool wait);
  void GiveBack(char* piece);
  // Hands a task to the job's worker; answers its number there.
  uint64_t Push(Job& job, const char* data, char* piece, uint64_t count,
                std::function<void()> then = {});
  void Run(Worker& worker);

  const size_t m_pieceBytes;
  const size_t m_pieceLimit;
  std::mutex m_mutex;  // the threads' start, and the pieces
  std::condition_variable m_pieceFreed;
  std::vector<std::unique_ptr<char[]>> m_pieces;
  std::vector<char*> m_free;
  std::vector<std::unique_ptr<Worker>> m_workers;
  size_t m_started = 0;
  std::atomic<size_t> m_running{0};  // m_started, once the threads are up
  bool m_startFailed = false;
};
