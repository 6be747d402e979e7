// FileWriterThread: writes files on a thread of its own, whole and one after another in the
// order they are handed over, so that the thread handing them over goes on with the next file
// (reading and decrypting it) meanwhile. Data is copied in and at most a few chunks wait at a
// time, so memory stays bounded whatever the file sizes. Several writers may share one cap on
// what waits (WriteBudget).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/file_manifest.h"
#include "base/fpath.h"

class LentRing;
class OutputFile;
class RunControl;

// Bytes of data waiting for one or more writers, capped together. The writers only give back;
// the thread handing data over waits, so no writer ever waits for another.
class WriteBudget {
 public:
  explicit WriteBudget(size_t capacity) : m_capacity(capacity) {}
  // Waits until `bytes` more fit under the cap; with nothing waiting any amount is let in.
  void Take(size_t bytes);
  void Give(size_t bytes);

 private:
  std::mutex m_mutex;
  std::condition_variable m_room;
  const size_t m_capacity;
  size_t m_used = 0;
};

class FileWriterThread {
 public:
  // With a budget, the data waiting here counts against it (it must outlive the writer); without
  // one the writer has a cap of its own.
  explicit FileWriterThread(WriteBudget* budget = nullptr);
  // Writes out what was handed over, then ends the thread.
  ~FileWriterThread();
  FileWriterThread(const FileWriterThread&) = delete;
  FileWriterThread& operator=(const FileWriterThread&) = delete;

  // What a writer holds for the bytes it lends to a manifest's digest threads (made once it
  // first lends: a file of 1 MiB or more read by WriteFrom for a manifest that digests apart).
  static constexpr size_t kLentRingBytes = 2 << 20;

  // False when no thread could be had; nothing may be handed over then.
  bool Start();
  // Before Start: the files' data goes to the kernel in writes of at most this much
  // (OutputFile::SetWritePiece; 0, the default: platform::kWritePiece).
  void SetWritePiece(size_t bytes) { m_writePiece = bytes; }

  // Starts the next file, created or truncated as the C library's "wb" mode does. Answers its
  // ticket for Wait.
  uint64_t Begin(const FPath& path);
  // Starts the next file as root/relative through the confined writer (OutputFile::Open, no
  // appending); the times of End are then set through the open file. The file is recorded in
  // `target`'s manifest, when it has one, as coming from `storedFile` (OutputFile::RecordTo).
  uint64_t Begin(const FPath& root, const FPath& relative, const ManifestTarget& target = {},
                 const FPath& storedFile = FPath());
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

  // A whole job for this thread, run in its turn among the files handed over (the folders the
  // files before it kept open stay open for it): answers its ticket, whose Wait answers what the
  // job answered. The job owns what it needs; it must not hand anything to this writer.
  uint64_t RunTask(std::function<bool()> task);

  // An archive entry: root/relative opened through the confined writer, as OutputFile::Open
  // with these arguments does (`append` continues the file of that device and inode).
  struct EntryTarget {
    bool append = false;
    uint64_t device = 0, inode = 0;
    // Keep a second descriptor of the file once it is open (TakeHeld), the one before closed.
    bool hold = false;
    // Where the file is recorded (OutputFile::RecordTo): the stored file and the entry's name.
    ManifestTarget manifest{};
    FPath storedFile{};
    std::string entryName;
    // Its digest is fed as the data is handed over rather than on the writer thread: for a
    // large file, which one writer would otherwise both write and digest while the handing
    // thread waits for it. The manifest's digest threads read the writer's copy of each piece
    // (lent until they have). Small files spread over the writers, which take their digests.
    bool digestWhileHanding = false;
  };
  uint64_t BeginEntry(const FPath& root, const FPath& relative, EntryTarget target);
  // Writes data of the entry begun last at `offset` within it (OutputFile::WriteAt).
  void WriteAt(uint64_t offset, const char* data, size_t count);
  // How the entry ends: taken back (OutputFile::Discard), or extended to `size` (a trailing
  // hole) and given the times (OutputFile::SetTimes in seconds; a failure to set them leaves
  // the file counted as written), then closed.
  struct EntryEnd {
    bool discard = false;
    uint64_t size = 0;
    bool setTimes = false;
    int64_t accessed = 0, modified = 0;
  };
  void EndEntry(const EntryEnd& end);
  struct EntryOutcome {
    bool opened = false;
    bool dataWritten = false;  // opened, and every byte written and the size extended
    bool written = false;      // all that, and closed without error
    int error = 0;         // errno of the call that failed (open, write, close); may be 0
    bool readFailed = false;   // WriteFrom's source failed or ended early (error: its errno)
    bool abandoned = false;    // WriteFrom stopped by a stop request; the file was taken back
  };
  // Where WriteFrom's data comes from, on this writer's thread only: up to `count` bytes from
  // `offset` into `data`; answers how many (0 at the end), -1 on failure with errno set.
  using RangeReader = std::function<int64_t(uint64_t offset, char* data, size_t count)>;
  // Told of the bytes WriteFrom read, as they are written.
  using RangeProgress = std::function<void(uint64_t bytes)>;
  // Before anything is handed over that reads from it.
  void SetRangeReader(RangeReader reader, RangeProgress progress = RangeProgress()) {
    m_rangeReader = std::move(reader);
    m_rangeProgress = std::move(progress);
  }
  // Writes `count` bytes of the range reader from `from` on as the data of the entry begun last
  // (from its start): read on this thread, so nothing of it waits in memory. The progress hears
  // of the bytes from `reportFrom` on (those before were counted elsewhere). With a run, a stop
  // request abandons the entry (the file is taken back) when it comes before the entry's first
  // byte is read, or once more than RunControl::kFinishAfterStopBytes of it followed it.
  void WriteFrom(uint64_t from, uint64_t count, const RunControl* run, uint64_t reportFrom);
  // BeginEntry, WriteFrom and EndEntry in one hand-over (the writer is woken once): an entry
  // whose data the writer reads itself, recorded by the writer (never digestWhileHanding).
  uint64_t EntryFrom(const FPath& root, const FPath& relative, EntryTarget target,
                     uint64_t from, uint64_t count, const RunControl* run, uint64_t reportFrom,
                     const EntryEnd& end);
  // Bytes handed to WriteFrom and not written yet.
  uint64_t QueuedRangeBytes() const { return m_rangeQueued.load(std::memory_order_relaxed); }
  // Entries (BeginEntry, EntryFrom) handed over and not ended yet.
  uint64_t QueuedEntries() const { return m_entriesQueued.load(std::memory_order_relaxed); }
  // Waits until that entry is done and answers how it went (once per ticket).
  EntryOutcome TakeOutcome(uint64_t ticket);
  // The descriptor held for that entry (EntryTarget::hold), now the caller's; -1 when the
  // entry's file was not opened or a later entry was handed to this writer (the file of the
  // last one handed is held). Call once the entry is done.
  int TakeHeld(uint64_t ticket);

 private:
  struct Op {
    enum class Kind { kBegin, kData, kRange, kEnd, kTask };
    Kind kind;
    FPath path;
    std::vector<char> data;
    // `data` lent to the digest of the file as handed over: ended (waited for) before `data` is
    // reused or freed, which its place after `data` ensures as well.
    DigestQueue::Loan loan{};
    bool setTimes = false;
    int64_t modified = 0, accessed = 0;
    int64_t modifiedNsec = 0, accessedNsec = 0;
    // kBegin below an output folder: `path` is relative to `root`.
    bool confined = false;
    FPath root{};
    // The file's record, fed with its data as it was handed over (kEnd).
    ManifestTarget manifest{};
    FPath storedFile{};
    FileManifest* recordManifest = nullptr;
    std::unique_ptr<FileManifest::Writing> record{};
    // An archive entry (BeginEntry, WriteAt, EndEntry).
    bool entry = false;
    EntryTarget target{};
    uint64_t offset = 0;
    EntryEnd end{};
    // kRange: `count` bytes of the range reader from `offset`, told from `reportFrom` on.
    uint64_t count = 0;
    uint64_t reportFrom = 0;
    const RunControl* run = nullptr;
    std::function<bool()> task{};
  };

  // A kRange op of an entry: `count` bytes of the range reader from `from`.
  static Op RangeOp(uint64_t from, uint64_t count, const RunControl* run, uint64_t reportFrom);
  void Push(Op&& op);
  // The record of the file begun, fed here as the data is handed over, so that the digest is
  // taken on the handing thread while this thread writes.
  void BeginRecord(const FPath& root, const FPath& relative, bool append,
                   const ManifestTarget& manifest, const FPath& storedFile, std::string entry);
  uint64_t NewTicket();
  // Waits, holding `lock` on m_mutex, until the op of that ticket has its result.
  void AwaitResult(std::unique_lock<std::mutex>& lock, uint64_t ticket);
  std::vector<char> Buffer(const char* data, size_t count);
  void Run();
  // A kRange op into the open entry; false when it could not be written whole. A file whose
  // digest is taken apart is read into `ring` (made when first needed) and lent from there.
  bool CopyRange(const Op& op, OutputFile& file, std::vector<char>& buffer,
                 std::unique_ptr<LentRing>& ring, EntryOutcome& outcome);

  WriteBudget m_ownBudget{16 << 20};
  WriteBudget* const m_budget;
  size_t m_writePiece = 0;
  std::mutex m_mutex;
  std::condition_variable m_work, m_done;
  // The ops handed over and not taken yet; the thread takes all of them at once, so that the
  // handing thread rarely meets it at the lock.
  std::vector<Op> m_ops;
  // Wake-ups cost a system call each: the thread is woken only while it waits for ops, and the
  // handing thread only while it waits for a result.
  bool m_sleeping = false;
  unsigned m_waiters = 0;
  // Data buffers written out, kept for the next chunks: allocating fresh ones for every chunk
  // costs a page fault per page, which some virtual machines make dear.
  std::vector<std::vector<char>> m_spare;
  size_t m_spareBytes = 0;
  bool m_stop = false;
  uint64_t m_tickets = 0;
  std::vector<uint8_t> m_results;  // by ticket - 1: 0 pending, 1 written, 2 failed
  std::unordered_map<uint64_t, EntryOutcome> m_outcomes;  // entries done, not yet taken
  RangeReader m_rangeReader;
  RangeProgress m_rangeProgress;
  std::atomic<uint64_t> m_rangeQueued{0};
  std::atomic<uint64_t> m_entriesQueued{0};
  // At the end of an entry whose file is to be held: holds a second descriptor of `file` for
  // `ticket`, unless an entry handed later is queued already (batch[at + 1...] or m_ops); the
  // one held before is closed either way.
  void Hold(const OutputFile& file, uint64_t ticket, const std::vector<Op>& batch, size_t at);
  int m_heldFd = -1;
  uint64_t m_heldTicket = 0;
  std::thread m_thread;
  // Of the handing thread: the record of the file being handed over, and where its next
  // bytes go (Write).
  FileManifest* m_recordManifest = nullptr;
  std::unique_ptr<FileManifest::Writing> m_record;
  uint64_t m_recordOffset = 0;
};
