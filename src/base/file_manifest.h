// The record of every file a run wrote below its output folder: where it came from, its size,
// its SHA-256 and its times, all learnt from the bytes and calls as they go to the disk (the
// files are never read again). One collector per run, fed from any thread; the confined writer
// (OutputFile) feeds it. Bytes lent to it (a writer's own buffers, or a large entry as the
// archive reader hands it to a writer) are digested on the collector's digest threads, on the
// cores the writers leave free, and such a file's record is completed there once its digest is:
// the writer goes on with its next file meanwhile.
#pragma once

#include <openssl/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/digest_queue.h"
#include "base/file_check.h"
#include "base/fpath.h"
#include "base/fstring.h"

class FileManifest {
 public:
  // A file's bytes fed by Write past this many go to the digest threads as well. By default none
  // do: the thread that writes a file digests what it writes, which costs less than handing it
  // over when several large files are written at once (the digest threads, and their pieces,
  // become what every writer waits for); lent bytes always go.
  static constexpr uint64_t kDigestApartFrom = ~uint64_t{0};

  // Paths below `outputFolder` are kept relative to it, stored files relative to `backupFolder`.
  // Every Writing must end before the collector does. `apartThreads`, when not 0, is the number
  // of digest threads, taken as having cores of their own (DigestsApart); by default they are
  // the cores a run's writers leave.
  FileManifest(FPath outputFolder, FPath backupFolder, uint64_t digestApartFrom = kDigestApartFrom,
               unsigned apartThreads = 0);
  ~FileManifest();
  FileManifest(const FileManifest&) = delete;
  FileManifest& operator=(const FileManifest&) = delete;

  // True when the digest threads have cores of their own (more cores than a run's writers):
  // a writer then lends what it writes (Writing::Lend) rather than hashing it itself.
  bool DigestsApart() const { return m_digestsApart; }

  struct Source {
    FString module;     // the module (app-type entry) the run wrote for, ANSI
    FPath storedFile;   // the backup's file the data came from
    std::string entry;  // its name inside that file (archive entry, container path), as stored
  };

  // One open of a file: fed with what is written through it, in the order it reaches the file.
  class Writing {
   public:
    ~Writing();
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

    // `count` bytes at `offset` from the start of the file. A gap before them is a hole and
    // digests as zeros; bytes going back over what was digested already leave the digest unknown.
    void Write(uint64_t offset, const char* data, size_t count);
    // The same, but a digest thread may read the bytes where they are: they must stay as they
    // are until the loan answered has been waited for.
    DigestQueue::Loan Lend(uint64_t offset, const char* data, size_t count);
    // The file made `size` bytes long (a trailing hole).
    void ExtendTo(uint64_t size);
    void SetTimes(int64_t accessed, int64_t modified);
    // The file's path as given to Begin.
    FPath File() const { return FPath(m_key); }
    // The file's length before this open.
    uint64_t Base() const { return m_base; }
    // A write failed: what the file holds is not known.
    void Lose() { m_known = false; }
    // Where this open began and how long the file came to be, as the writer found them; a digest
    // fed from another start is no digest of the file.
    void Confirm(uint64_t base, uint64_t size);

   private:
    friend class FileManifest;
    Writing() = default;
    // `count` bytes (zeros when `data` is null) into the digest, here or on a digest thread;
    // with `lend` a digest thread reads them in place (the loan says when it has).
    DigestQueue::Loan Digest(const char* data, uint64_t count, bool lend = false);
    // Waits for the digest threads to take in what was handed to them.
    void Settle();

    std::u16string m_key;  // the file's path as given
    Source m_source;
    EVP_MD_CTX* m_ctx = nullptr;
    DigestQueue* m_queue = nullptr;
    uint64_t m_apartFrom = 0;
    std::unique_ptr<DigestQueue::Job> m_job;  // once the digest went to the digest threads
    bool m_known = true;
    uint64_t m_base = 0;    // the file's length before this open
    uint64_t m_hashed = 0;  // bytes digested from the start
    uint64_t m_size = 0;
    bool m_timesSet = false;
    int64_t m_accessed = 0, m_modified = 0;
  };

  // A file opened for writing at `file`: a new one, or with `append` one going on after its
  // first `base` bytes (a file this run wrote before); kRecordedBase takes the length recorded
  // for the file (for a writer that feeds the digest before the file is opened).
  static constexpr uint64_t kRecordedBase = ~uint64_t{0};
  std::unique_ptr<Writing> Begin(const FPath& file, bool append, uint64_t base, Source source);
  // The file was closed: its record (replacing any earlier one of the path) is kept. When its
  // digest is still being taken on a digest thread, the record gets it there; what asks for
  // the records (Files, ForEachFile) and a later open going on with the file wait for it.
  void Finish(std::unique_ptr<Writing> writing);
  // The file at `file` is gone (removed after a stop): it has no record any more.
  void Forget(const FPath& file);
  // The check of a stored file the run decrypted.
  void NoteCheck(const FPath& storedFile, FileCheck check);

  struct Written {
    FPath path;          // relative to the output folder
    FString module;
    FPath storedFile;    // relative to the backup folder
    std::string entry;
    uint64_t size = 0;
    std::string sha256;  // lower-case hex; empty when not known
    bool timesSet = false;
    int64_t accessed = 0, modified = 0;
    FileCheck check = FileCheck::kUnchecked;  // of its stored file
  };
  // The check noted for a stored file; unchecked when none was.
  FileCheck CheckOf(const FPath& storedFile) const;
  // Every file recorded, in the order each path was first written.
  std::vector<Written> Files() const;
  // The same without copies: `visit` sees each file (its `check` not set) with the check of its
  // stored file. It runs under the collector's lock and must not call back into it.
  void ForEachFile(const std::function<void(const Written&, FileCheck)>& visit) const;

  // `path` relative to the output folder when it lies below it, else as it is.
  FPath BelowOutput(const FPath& path) const;
  // `path` relative to the backup folder when it lies below it, else as it is.
  FPath BelowBackup(const FPath& path) const;

 private:
  struct Record {
    Written file;        // all but its check, which is looked up when asked for
    FPath storedFile;    // as given
    bool present = true;
  };
  // A path's record, with the digest of its file as last closed, kept unfinished so that a file
  // continued by a later open (a split archive entry, a container file whose chunks come in two
  // runs) digests whole. Only the digests of the most recently closed files are kept.
  struct Entry {
    std::u16string key;  // the file's path as given
    Record record;
    EVP_MD_CTX* live = nullptr;
    uint64_t generation = 0;  // of the close that left `live`
    uint64_t awaited = 0;     // the close whose digest is still being taken (0: none)
  };
  static constexpr size_t kLiveKept = 1024;

  // Lets go of an entry's kept digest.
  void DropLive(Entry& entry);
  // Keeps `ctx` as the entry's digest (at `position`), letting go of the oldest kept ones.
  void KeepLive(Entry& entry, size_t position, EVP_MD_CTX* ctx);
  // On a digest thread, once `writing`'s digest is whole: the record of the close `ticket`
  // at `position` gets it, unless a later close or Forget replaced that record meanwhile.
  void Complete(std::unique_ptr<Writing> writing, size_t position, uint64_t ticket);
  // Waits (holding `lock` on m_mutex) until no record waits for its digest.
  void WaitDigests(std::unique_lock<std::mutex>& lock) const;

  const FPath m_output;
  const FPath m_backup;
  const uint64_t m_digestApartFrom;
  const bool m_digestsApart;
  DigestQueue m_digests;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_digested;  // a record got its digest
  size_t m_awaiting = 0;                       // records waiting for theirs
  uint64_t m_closes = 0;
  std::deque<Entry> m_entries;  // in the order each path was first written; never moved
  std::unordered_map<std::u16string_view, size_t> m_index;  // key (in m_entries) -> position
  std::deque<std::pair<size_t, uint64_t>> m_liveOrder;      // position, generation, oldest first
  size_t m_liveCount = 0;
  uint64_t m_generation = 0;
  std::unordered_map<std::u16string, FileCheck> m_checks;
};

// Where the writes of a run are recorded: its manifest (none: nothing is recorded) and the
// module the run writes for.
struct ManifestTarget {
  FileManifest* manifest = nullptr;
  FString module;
};

// `path` relative to `root` when it lies below it, else `path` as it is.
FPath RelativeBelow(const FPath& root, const FPath& path);
