#include "extract/file_writer_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/write_all.h"
#include "extract/output_file.h"
#include "platform/output_folder.h"

namespace {

// What may wait for the writer before Write blocks (one chunk more is always let in).
constexpr size_t kMaxQueuedBytes = 16 << 20;
// Buffers kept for reuse: as many 4 MiB chunks of a decryption as the queue takes.
constexpr size_t kMaxSpareBuffers = 4;
}  // namespace

FileWriterThread::~FileWriterThread() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_work.notify_one();
  m_thread.join();
}

bool FileWriterThread::Start() {
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void FileWriterThread::Push(Op op) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    const size_t size = op.data.size();
    m_room.wait(lock, [&] { return m_queuedBytes == 0 || m_queuedBytes + size <= kMaxQueuedBytes; });
    m_queuedBytes += size;
    m_ops.push_back(std::move(op));
  }
  m_work.notify_one();
}

uint64_t FileWriterThread::Begin(const FPath& path) {
  Op op{Op::Kind::kBegin, path, {}};
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ticket = ++m_tickets;
    m_results.push_back(0);
  }
  Push(std::move(op));
  return ticket;
}

uint64_t FileWriterThread::Begin(const FPath& root, const FPath& relative) {
  Op op{Op::Kind::kBegin, relative, {}};
  op.root = root;
  op.confined = true;
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ticket = ++m_tickets;
    m_results.push_back(0);
  }
  Push(std::move(op));
  return ticket;
}

void FileWriterThread::Write(const char* data, size_t count) {
  if (count == 0) return;
  std::vector<char> buffer;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_spare.empty()) {
      buffer = std::move(m_spare.back());
      m_spare.pop_back();
    }
  }
  buffer.assign(data, data + count);
  Push(Op{Op::Kind::kData, FPath(), std::move(buffer)});
}

void FileWriterThread::Write(std::vector<char>&& data) {
  if (data.empty()) return;
  Push(Op{Op::Kind::kData, FPath(), std::move(data)});
}

std::vector<char> FileWriterThread::TakeBuffer() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_spare.empty()) return {};
  std::vector<char> buffer = std::move(m_spare.back());
  m_spare.pop_back();
  return buffer;
}

void FileWriterThread::End(bool setTimes, int64_t modified, int64_t accessed,
                           int64_t modifiedNsec, int64_t accessedNsec) {
  Op op{Op::Kind::kEnd, FPath(), {}};
  op.setTimes = setTimes;
  op.modified = modified;
  op.accessed = accessed;
  op.modifiedNsec = modifiedNsec;
  op.accessedNsec = accessedNsec;
  Push(std::move(op));
}

bool FileWriterThread::Wait(uint64_t ticket) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (ticket == 0 || ticket > m_results.size()) return false;
  m_done.wait(lock, [&] { return m_results[ticket - 1] != 0; });
  return m_results[ticket - 1] == 1;
}

void FileWriterThread::Run() {
  int fd = -1;
  bool ok = false;
  FPath path;
  uint64_t current = 0;
  // Files below an output folder; the scope keeps the folders of the last one open.
  OutputFolderScope scope;
  OutputFile confined;
  bool isConfined = false;
  uint64_t offset = 0;
  while (true) {
    Op op;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_work.wait(lock, [this] { return m_stop || !m_ops.empty(); });
      if (m_ops.empty()) break;  // stopping, and everything is written
      op = std::move(m_ops.front());
      m_ops.pop_front();
    }
    switch (op.kind) {
      case Op::Kind::kBegin:
        path = std::move(op.path);
        ++current;
        isConfined = op.confined;
        offset = 0;
        if (isConfined) {
          ok = confined.Open(op.root, path, false);
        } else {
          // A new file, never written through a link or a hard link under the name.
          fd = platform::CreateOutputFile(path.Native());
          ok = fd >= 0;
        }
        break;
      case Op::Kind::kData:
        if (ok && isConfined) {
          ok = confined.WriteAt(offset, op.data.data(), op.data.size());
          offset += op.data.size();
        } else if (ok) {
          ok = platform::WriteAll(fd, op.data.data(), op.data.size());
        }
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_queuedBytes -= op.data.size();
          if (m_spare.size() < kMaxSpareBuffers) m_spare.push_back(std::move(op.data));
        }
        m_room.notify_one();
        break;
      case Op::Kind::kEnd:
        if (isConfined) {
          if (ok && op.setTimes) {
            ok = confined.SetTimes(op.accessed, op.modified, op.accessedNsec, op.modifiedNsec);
          }
          if (!confined.Close()) ok = false;
        }
        if (fd >= 0 && ::close(fd) != 0) ok = false;
        fd = -1;
        if (!isConfined && ok && op.setTimes) {
          path.SetFileTimes(op.modified, op.modified, op.accessed, op.modifiedNsec,
                            op.accessedNsec);
        }
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_results[current - 1] = ok ? 1 : 2;
        }
        m_done.notify_all();
        break;
    }
  }
  if (fd >= 0) ::close(fd);
}
