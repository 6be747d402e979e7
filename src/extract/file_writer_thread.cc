#include "extract/file_writer_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/lent_ring.h"
#include "base/run_control.h"
#include "platform/write_all.h"
#include "extract/output_file.h"
#include "platform/output_folder.h"
#include "platform/thread_name.h"

namespace {

// Buffers kept for reuse: a writer of its own keeps as many 4 MiB chunks of a decryption as its
// queue takes; one of several keeps less, so that together they stay small.
constexpr size_t kOwnSpareBuffers = 4;
constexpr size_t kOwnSpareBytes = 16 << 20;
constexpr size_t kSharedSpareBuffers = 8;
constexpr size_t kSharedSpareBytes = 512 << 10;

// WriteFrom reads and writes in pieces of this much, through one buffer per writer.
constexpr size_t kRangePiece = 1 << 20;
// With its digest lent, in smaller pieces through a ring of a few: the digest of one piece is
// taken while the next is read and written.
constexpr size_t kLentPiece = FileWriterThread::kLentRingBytes / 4;
// Smaller entries are digested by their writer: for a file of a few dozen KiB, handing it to a
// digest thread and waking that thread costs about what hashing it does.
constexpr uint64_t kLendFrom = 1 << 20;

// The least a fresh buffer holds, so that it can serve the small chunks after it.
constexpr size_t kSmallestBuffer = 64 << 10;

// A kept buffer serves a chunk it is not much larger than: a big buffer would hold the memory
// (and the budget) of far more than the chunk.
bool Fits(size_t capacity, size_t count) {
  return capacity >= count && capacity <= 4 * count + (256 << 10);
}

}  // namespace

void WriteBudget::Take(size_t bytes) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_room.wait(lock, [&] { return m_used == 0 || m_used + bytes <= m_capacity; });
  m_used += bytes;
}

void WriteBudget::Give(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_used -= bytes;
  }
  m_room.notify_all();
}

FileWriterThread::FileWriterThread(WriteBudget* budget)
    : m_budget(budget != nullptr ? budget : &m_ownBudget) {}

FileWriterThread::~FileWriterThread() {
  if (m_thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_work.notify_one();
    m_thread.join();
  }
  if (m_heldFd >= 0) ::close(m_heldFd);
}

bool FileWriterThread::Start() {
  try {
    m_thread = std::thread([this] {
      platform::NameThisThread("vx-write");
      Run();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void FileWriterThread::Push(Op&& op) {
  // Only data waits against the budget.
  if (op.data.capacity() > 0) m_budget->Take(op.data.capacity());
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ops.push_back(std::move(op));
    wake = m_sleeping;
  }
  if (wake) m_work.notify_one();
}

uint64_t FileWriterThread::NewTicket() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_results.push_back(0);
  return ++m_tickets;
}

uint64_t FileWriterThread::Begin(const FPath& path) {
  Op op{Op::Kind::kBegin, path, {}};
  const uint64_t ticket = NewTicket();
  Push(std::move(op));
  return ticket;
}

uint64_t FileWriterThread::Begin(const FPath& root, const FPath& relative,
                                 const ManifestTarget& target, const FPath& storedFile) {
  Op op{Op::Kind::kBegin, relative, {}};
  op.root = root;
  op.confined = true;
  op.manifest = target;
  op.storedFile = storedFile;
  m_record.reset();
  m_recordManifest = nullptr;
  const uint64_t ticket = NewTicket();
  Push(std::move(op));
  return ticket;
}

void FileWriterThread::BeginRecord(const FPath& root, const FPath& relative, bool append,
                                   const ManifestTarget& manifest, const FPath& storedFile,
                                   std::string entry) {
  m_record.reset();
  m_recordManifest = manifest.manifest;
  m_recordOffset = 0;
  if (m_recordManifest == nullptr) return;
  m_record = m_recordManifest->Begin(FPath(root.Text(), relative), append,
                                     append ? FileManifest::kRecordedBase : 0,
                                     {manifest.module, storedFile, std::move(entry)});
}

uint64_t FileWriterThread::BeginEntry(const FPath& root, const FPath& relative,
                                      EntryTarget target) {
  m_record.reset();
  m_recordManifest = nullptr;
  if (target.digestWhileHanding) {
    BeginRecord(root, relative, target.append, target.manifest, target.storedFile,
                target.entryName);
  }
  Op op{Op::Kind::kBegin, relative, {}};
  op.root = root;
  op.confined = true;
  op.entry = true;
  op.target = std::move(target);
  m_entriesQueued.fetch_add(1, std::memory_order_relaxed);
  const uint64_t ticket = NewTicket();
  Push(std::move(op));
  return ticket;
}

std::vector<char> FileWriterThread::Buffer(const char* data, size_t count) {
  std::vector<char> buffer;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_spare.empty() && Fits(m_spare.back().capacity(), count)) {
      buffer = std::move(m_spare.back());
      m_spare.pop_back();
      m_spareBytes -= buffer.capacity();
    }
  }
  // A fresh buffer is made large enough to serve the next small chunks as well.
  if (buffer.capacity() < count) buffer.reserve(std::max(count, kSmallestBuffer));
  buffer.assign(data, data + count);
  return buffer;
}

void FileWriterThread::Write(const char* data, size_t count) {
  if (count == 0) return;
  if (m_record) m_record->Write(m_recordOffset, data, count);
  m_recordOffset += count;
  Push(Op{Op::Kind::kData, FPath(), Buffer(data, count)});
}

void FileWriterThread::WriteAt(uint64_t offset, const char* data, size_t count) {
  if (count == 0) return;
  Op op{Op::Kind::kData, FPath(), Buffer(data, count)};
  // The digest reads the copy made for the writer, not a copy of its own.
  if (m_record) op.loan = m_record->Lend(m_record->Base() + offset, op.data.data(), count);
  op.entry = true;
  op.offset = offset;
  Push(std::move(op));
}

FileWriterThread::Op FileWriterThread::RangeOp(uint64_t from, uint64_t count,
                                               const RunControl* run, uint64_t reportFrom) {
  Op op{Op::Kind::kRange, FPath(), {}};
  op.entry = true;
  op.offset = from;
  op.count = count;
  op.run = run;
  op.reportFrom = reportFrom;
  return op;
}

void FileWriterThread::WriteFrom(uint64_t from, uint64_t count, const RunControl* run,
                                 uint64_t reportFrom) {
  if (count == 0) return;
  m_rangeQueued.fetch_add(count, std::memory_order_relaxed);
  Push(RangeOp(from, count, run, reportFrom));
}

uint64_t FileWriterThread::EntryFrom(const FPath& root, const FPath& relative,
                                     EntryTarget target, uint64_t from, uint64_t count,
                                     const RunControl* run, uint64_t reportFrom,
                                     const EntryEnd& end) {
  m_record.reset();
  m_recordManifest = nullptr;
  m_rangeQueued.fetch_add(count, std::memory_order_relaxed);
  m_entriesQueued.fetch_add(1, std::memory_order_relaxed);
  uint64_t ticket;
  bool wake;
  {
    // The three ops are made where they wait: an op is large, and most entries of an archive
    // of small files come this way.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results.push_back(0);
    ticket = ++m_tickets;
    Op& begin = m_ops.emplace_back();
    begin.kind = Op::Kind::kBegin;
    begin.path = relative;
    begin.root = root;
    begin.confined = true;
    begin.entry = true;
    begin.target = std::move(target);
    begin.target.digestWhileHanding = false;
    if (count > 0) {
      Op& range = m_ops.emplace_back();
      range.kind = Op::Kind::kRange;
      range.entry = true;
      range.offset = from;
      range.count = count;
      range.run = run;
      range.reportFrom = reportFrom;
    }
    Op& finish = m_ops.emplace_back();
    finish.kind = Op::Kind::kEnd;
    finish.entry = true;
    finish.end = end;
    wake = m_sleeping;
  }
  if (wake) m_work.notify_one();
  return ticket;
}

bool FileWriterThread::CopyRange(const Op& op, OutputFile& file, std::vector<char>& buffer,
                                 std::unique_ptr<LentRing>& ring, EntryOutcome& outcome) {
  const bool lend = file.LendsDigest() && op.count >= kLendFrom;
  if (lend && !ring) ring = std::make_unique<LentRing>(FileWriterThread::kLentRingBytes);
  if (!lend && buffer.size() < kRangePiece) buffer.resize(kRangePiece);
  const size_t piece = lend ? kLentPiece : kRangePiece;
  uint64_t done = 0;
  uint64_t sinceStop = 0;
  bool stopSeen = false;
  bool ok = true;
  while (done < op.count) {
    if (op.run != nullptr && (stopSeen || op.run->StopRequested())) {
      stopSeen = true;
      // An entry not begun yet is one after the entry being written: it is not written.
      if (done == 0 || sinceStop > RunControl::kFinishAfterStopBytes) {
        outcome.abandoned = true;
        ok = false;
        break;
      }
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece, op.count - done));
    char* const into = lend ? ring->Take(want) : buffer.data();
    errno = 0;
    const int64_t got = m_rangeReader ? m_rangeReader(op.offset + done, into, want) : -1;
    if (got <= 0) {
      outcome.readFailed = true;
      outcome.error = got < 0 ? errno : 0;
      ok = false;
      break;
    }
    errno = 0;
    bool written;
    if (lend) {
      DigestQueue::Loan loan;
      written = file.WriteLent(done, into, static_cast<size_t>(got), &loan);
      const int error = errno;
      ring->Lent(static_cast<size_t>(got), std::move(loan));
      errno = error;
    } else {
      written = file.WriteAt(done, into, static_cast<size_t>(got));
    }
    if (!written) {
      outcome.error = errno;
      ok = false;
      break;
    }
    const uint64_t at = op.offset + done;
    done += static_cast<uint64_t>(got);
    if (stopSeen) sinceStop += static_cast<uint64_t>(got);
    if (m_rangeProgress && op.offset + done > op.reportFrom) {
      m_rangeProgress(op.offset + done - std::max(at, op.reportFrom));
    }
    m_rangeQueued.fetch_sub(static_cast<uint64_t>(got), std::memory_order_relaxed);
  }
  m_rangeQueued.fetch_sub(op.count - done, std::memory_order_relaxed);
  return ok;
}

void FileWriterThread::Write(std::vector<char>&& data) {
  if (data.empty()) return;
  if (m_record) m_record->Write(m_recordOffset, data.data(), data.size());
  m_recordOffset += data.size();
  Push(Op{Op::Kind::kData, FPath(), std::move(data)});
}

std::vector<char> FileWriterThread::TakeBuffer() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_spare.empty()) return {};
  std::vector<char> buffer = std::move(m_spare.back());
  m_spare.pop_back();
  m_spareBytes -= buffer.capacity();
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
  op.recordManifest = m_recordManifest;
  op.record = std::move(m_record);
  Push(std::move(op));
}

void FileWriterThread::EndEntry(const EntryEnd& end) {
  Op op{Op::Kind::kEnd, FPath(), {}};
  op.entry = true;
  op.end = end;
  if (m_record && !end.discard && end.size > 0) m_record->ExtendTo(m_record->Base() + end.size);
  op.recordManifest = m_recordManifest;
  op.record = std::move(m_record);
  Push(std::move(op));
}

void FileWriterThread::AwaitResult(std::unique_lock<std::mutex>& lock, uint64_t ticket) {
  if (m_results[ticket - 1] != 0) return;
  ++m_waiters;
  m_done.wait(lock, [&] { return m_results[ticket - 1] != 0; });
  --m_waiters;
}

bool FileWriterThread::Wait(uint64_t ticket) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (ticket == 0 || ticket > m_results.size()) return false;
  AwaitResult(lock, ticket);
  return m_results[ticket - 1] == 1;
}

uint64_t FileWriterThread::RunTask(std::function<bool()> task) {
  Op op{Op::Kind::kTask, FPath(), {}};
  op.task = std::move(task);
  const uint64_t ticket = NewTicket();
  Push(std::move(op));
  return ticket;
}

FileWriterThread::EntryOutcome FileWriterThread::TakeOutcome(uint64_t ticket) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (ticket == 0 || ticket > m_results.size()) return {};
  AwaitResult(lock, ticket);
  const auto found = m_outcomes.find(ticket);
  if (found == m_outcomes.end()) return {};
  const EntryOutcome outcome = found->second;
  m_outcomes.erase(found);
  return outcome;
}

int FileWriterThread::TakeHeld(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (ticket == 0 || m_heldTicket != ticket) return -1;
  const int fd = m_heldFd;
  m_heldFd = -1;
  m_heldTicket = 0;
  return fd;
}

void FileWriterThread::Hold(const OutputFile& file, uint64_t ticket,
                            const std::vector<Op>& batch, size_t at) {
  const auto laterEntry = [](const Op& op) { return op.kind == Op::Kind::kBegin && op.entry; };
  int dropped = -1;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropped = m_heldFd;
    m_heldFd = -1;
    m_heldTicket = 0;
    // An entry handed after this one is taken (TakeHeld) instead, if any is: this file is
    // then never asked for, and is not held.
    if (std::none_of(batch.begin() + static_cast<ptrdiff_t>(at) + 1, batch.end(), laterEntry) &&
        std::none_of(m_ops.begin(), m_ops.end(), laterEntry)) {
      m_heldFd = file.Duplicate();
      m_heldTicket = ticket;
    }
  }
  if (dropped >= 0) ::close(dropped);
}

void FileWriterThread::Run() {
  int fd = -1;
  bool ok = false;
  FPath path;
  uint64_t current = 0;
  // Files below an output folder; the scope keeps the folders of the last one open.
  OutputFolderScope scope;
  OutputFile confined;
  confined.SetWritePiece(m_writePiece);
  bool isConfined = false;
  uint64_t offset = 0;
  bool hold = false;  // the entry begun last asked for its file to be held
  EntryOutcome outcome;
  std::vector<char> rangeBuffer;  // WriteFrom's pieces, kept for the writer's life
  std::unique_ptr<LentRing> lentRing;  // the same for files whose digest is lent
  const bool shared = m_budget != &m_ownBudget;
  const size_t spareBuffers = shared ? kSharedSpareBuffers : kOwnSpareBuffers;
  const size_t spareBytes = shared ? kSharedSpareBytes : kOwnSpareBytes;
  std::vector<Op> batch;
  for (size_t next = 0;; ++next) {
    if (next == batch.size()) {
      batch.clear();
      next = 0;
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_ops.empty() && !m_stop) {
        m_sleeping = true;
        m_work.wait(lock, [this] { return m_stop || !m_ops.empty(); });
        m_sleeping = false;
      }
      if (m_ops.empty()) break;  // stopping, and everything is written
      batch.swap(m_ops);
    }
    // Taken where it lies; what it holds that must not outlive its turn is let go below.
    Op& op = batch[next];
    switch (op.kind) {
      case Op::Kind::kTask: {
        ++current;
        const bool done = op.task();
        op.task = nullptr;
        bool wake;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_results[current - 1] = done ? 1 : 2;
          wake = m_waiters > 0;
        }
        if (wake) m_done.notify_all();
        break;
      }
      case Op::Kind::kBegin:
        path = std::move(op.path);
        ++current;
        isConfined = op.confined;
        offset = 0;
        outcome = EntryOutcome();
        if (op.entry) {
          // Recorded here unless the handing thread takes the digest (then adopted at the end).
          if (op.target.digestWhileHanding) {
            confined.RecordTo({}, {}, {});
          } else {
            confined.RecordTo(op.target.manifest, op.target.storedFile, op.target.entryName);
          }
          errno = 0;
          ok = confined.Open(op.root, path, op.target.append, op.target.device, op.target.inode);
          outcome.opened = ok;
          if (!ok) outcome.error = errno;
          hold = ok && op.target.hold;
        } else if (isConfined) {
          confined.RecordTo(op.manifest, op.storedFile, {});
          ok = confined.Open(op.root, path, false);
        } else {
          // A new file, never written through a link or a hard link under the name.
          fd = platform::CreateOutputFile(path.Native());
          ok = fd >= 0;
        }
        break;
      case Op::Kind::kData: {
        const size_t capacity = op.data.capacity();
        if (ok && op.entry) {
          errno = 0;
          ok = confined.WriteAt(op.offset, op.data.data(), op.data.size());
          if (!ok) outcome.error = errno;
        } else if (ok && isConfined) {
          ok = confined.WriteAt(offset, op.data.data(), op.data.size());
          offset += op.data.size();
        } else if (ok) {
          ok = platform::WriteAll(fd, op.data.data(), op.data.size(), -1, m_writePiece);
        }
        op.loan.Wait();
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          if (m_spare.size() < spareBuffers && m_spareBytes + capacity <= spareBytes) {
            m_spareBytes += capacity;
            m_spare.push_back(std::move(op.data));
          }
        }
        std::vector<char>().swap(op.data);
        m_budget->Give(capacity);
        break;
      }
      case Op::Kind::kRange:
        if (ok) {
          ok = CopyRange(op, confined, rangeBuffer, lentRing, outcome);
        } else {
          m_rangeQueued.fetch_sub(op.count, std::memory_order_relaxed);
        }
        break;
      case Op::Kind::kEnd: {
        bool wake = false;
        // The record goes with the file this open made or went on with: a write that failed
        // leaves its contents unknown.
        if (op.record) {
          if (!ok) op.record->Lose();
          confined.Adopt(op.recordManifest, std::move(op.record));
        }
        if (op.entry) {
          if (hold) Hold(confined, current, batch, next);
          hold = false;
          if (op.end.discard || outcome.abandoned) {
            confined.Discard();
            ok = false;
          } else {
            errno = 0;
            if (ok && !confined.ExtendTo(op.end.size)) {
              ok = false;
              outcome.error = errno;
            }
            outcome.dataWritten = ok;
            if (ok && op.end.setTimes) {
              confined.SetTimes(op.end.accessed, op.end.modified);
            }
            errno = 0;
            if (outcome.opened && !confined.Close() && ok) {
              ok = false;
              outcome.error = errno;
            }
          }
          outcome.written = ok;
          m_entriesQueued.fetch_sub(1, std::memory_order_relaxed);
          std::lock_guard<std::mutex> lock(m_mutex);
          m_outcomes[current] = outcome;
          m_results[current - 1] = ok ? 1 : 2;
          wake = m_waiters > 0;
        } else {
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
          std::lock_guard<std::mutex> lock(m_mutex);
          m_results[current - 1] = ok ? 1 : 2;
          wake = m_waiters > 0;
        }
        if (wake) m_done.notify_all();
        break;
      }
    }
  }
  if (fd >= 0) ::close(fd);
}
