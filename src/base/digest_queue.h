// Digests taken on threads of their own, so that the thread writing a large file does not also
// hash it: the bytes handed over are copied into pieces of a fixed, reused set and hashed on a
// digest thread in the order they were given, while the writer goes on. Memory stays within the
// pieces whatever the sizes; a writer waits for a piece only when the digest threads are behind.
#pragma once

#include <openssl/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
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
    size_t m_pending = 0;  // pieces handed over, not yet digested (under the queue's mutex)
    bool m_failed = false;
  };

  // A job that updates `ctx`, which nobody else touches until the job is closed; null when no
  // digest thread could be had (the caller digests by itself then).
  std::unique_ptr<Job> Open(EVP_MD_CTX* ctx);
  // `count` bytes from `data` (zeros when `data` is null) go into the job's digest after those
  // handed over before. `data` may be reused as soon as this returns.
  void Feed(Job& job, const char* data, uint64_t count);
  // Waits until all that was handed over is in the digest; false when an update failed.
  bool Close(Job& job);

 private:
  struct Task {
    Job* job;
    char* piece;     // null: zeros
    uint64_t count;
  };
  struct Worker {
    std::deque<Task> tasks;
    std::condition_variable work;
    std::thread thread;
  };

  bool StartLocked();
  char* TakePiece(std::unique_lock<std::mutex>& lock);
  void Push(std::unique_lock<std::mutex>& lock, Job& job, char* piece, uint64_t count);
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
  size_t m_next = 0;  // the worker of the next job
};
