// FileWriterThread: writes files on a thread of its own, whole and one after another in the
// order they are handed over, so that the thread handing them over goes on with the next file
// (reading and decrypting it) meanwhile. Data is copied in and at most a few chunks wait at a
// time, so memory stays bounded whatever the file sizes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/fpath.h"

class FileWriterThread {
 public:
  FileWriterThread() = default;
  // Writes out what was handed over, then ends the thread.
  ~FileWriterThread();
  FileWriterThread(const FileWriterThread&) = delete;
  FileWriterThread& operator=(const FileWriterThread&) = delete;

  // False when no thread could be had; nothing may be handed over then.
  bool Start();

  // Starts the next file, created or truncated as the C library's "wb" mode does. Answers its
  // ticket for Wait.
  uint64_t Begin(const FPath& path);
  // Starts the next file as root/relative through the confined writer (OutputFile::Open, no
  // appending); the times of End are then set through the open file.
  uint64_t Begin(const FPath& root, const FPath& relative);
  // Appends to the file begun last; waits while too much is queued.
  void Write(const char* data, size_t count);
  // The same, taking the buffer over instead of copying it.
  void Write(std::vector<char>&& data);
  // A buffer for that Write: one already written out when there is one (its memory is mapped
  // and keeps its capacity), else an empty one.
  std::vector<char> TakeBuffer();
  // Ends the file begun last. Once it is closed, and only when it was written whole, it gets
  // these times (FPath::SetFileTimes, seconds and the nanoseconds within them) if `setTimes`.
  void End(bool setTimes, int64_t modified, int64_t accessed, int64_t modifiedNsec = 0,
           int64_t accessedNsec = 0);
  // Waits until that file is done; true when it was created, written and closed without error.
  bool Wait(uint64_t ticket);

 private:
  struct Op {
    enum class Kind { kBegin, kData, kEnd };
    Kind kind;
    FPath path;
    std::vector<char> data;
    bool setTimes = false;
    int64_t modified = 0, accessed = 0;
    int64_t modifiedNsec = 0, accessedNsec = 0;
    // kBegin below an output folder: `path` is relative to `root`.
    bool confined = false;
    FPath root{};
  };

  void Push(Op op);
  void Run();

  std::mutex m_mutex;
  std::condition_variable m_work, m_room, m_done;
  std::deque<Op> m_ops;
  size_t m_queuedBytes = 0;
  // Data buffers written out, kept for the next chunks: allocating fresh ones for every chunk
  // costs a page fault per page, which some virtual machines make dear.
  std::vector<std::vector<char>> m_spare;
  bool m_stop = false;
  uint64_t m_tickets = 0;
  std::vector<uint8_t> m_results;  // by ticket - 1: 0 pending, 1 written, 2 failed
  std::thread m_thread;
};
