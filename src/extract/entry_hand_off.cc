// Handing archive entries to the writer pool: the reader places each entry and reads its data
// in archive order, a writer creates and fills the file, and the outcome is settled in archive
// order on the reader's thread, with the same counts, items and messages as WriteEntry.
#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/diag.h"
#include "extract/archive_extractor.h"
#include "extract/entry_pool.h"

namespace {

// From this size on an entry's digest is taken by the reader as it hands the data over.
constexpr int64_t kDigestWhileHandingBytes = 4 << 20;
// From this size on an entry its writer reads where it lies goes to the writer with the least
// of such data still to write, not to the writer of its folder: large files are then written
// side by side.
constexpr uint64_t kSpreadRangedBytes = 1 << 20;

}  // namespace

void ArchiveExtractor::PoolDeleter::operator()(EntryPool* pool) const { delete pool; }

std::unique_ptr<EntryPool, ArchiveExtractor::PoolDeleter> ArchiveExtractor::NewPool() const {
  std::unique_ptr<EntryPool, PoolDeleter> pool;
  if (writers <= 1) return pool;
  pool.reset(new EntryPool(writers));
  if (!pool->Start()) pool.reset();
  if (pool) GiveWritersRangeReaders(*pool);
  return pool;
}

void ArchiveExtractor::InOrder(std::function<void()> effect) {
  if (m_activePool != nullptr) {
    m_activePool->Later(std::move(effect));
  } else {
    effect();
  }
}

void ArchiveExtractor::HandEntry(EntryPool& pool, const FPath& outputFolder,
                                 const FPath& relativePath, const ResultCallback& callback) {
  lastWriteError.clear();
  // Whatever the earlier entries of this name did must be settled before it is placed.
  std::string askedKey = EntryPool::Key(relativePath);
  pool.SettleConflicts(askedKey);
  Placement place = PlaceEntry(outputFolder, relativePath);
  const FPath path(outputFolder.Text(), place.relative);
  const bool moved = !(place.relative == relativePath);
  std::string key = moved ? EntryPool::Key(place.relative) : std::move(askedKey);
  if (moved) pool.SettleConflicts(key);
  if (!place.append && !overwrite && path.Exists()) {
    if (callback) {
      InOrder([callback, asked = FPath(outputFolder.Text(), relativePath)] {
        callback(asked, true);
      });
    }
    return;
  }
  if (place.replaces) --count;

  FileWriterThread::EntryTarget target;
  if (place.append) {
    struct stat held;
    if (lastFileFd >= 0 && ::fstat(lastFileFd, &held) == 0) {
      target.device = static_cast<uint64_t>(held.st_dev);
      target.inode = static_cast<uint64_t>(held.st_ino);
    }
    target.append = true;
  }
  target.hold = appendSamePath;
  const std::string name = EntryName();
  target.manifest = manifest;
  // The writer reads where the file came from only to record it in a manifest.
  if (manifest.manifest != nullptr) {
    target.storedFile = storedSource.empty() ? source : storedSource;
    target.entryName = name;
  }
  // An entry its writer reads where it lies is also digested there, in order.
  uint64_t rangeAt = 0, rangeSize = 0, rangeTold = 0;
  const bool ranged = !place.append && RangedEntryData(&rangeAt, &rangeSize, &rangeTold);
  target.digestWhileHanding = !ranged && archive_entry_size_is_set(entry) &&
                              archive_entry_size(entry) >= kDigestWhileHandingBytes;
  // The settling below marks the entry counted through its place in the map: no entry of
  // this path can take it out before then, since it waits for this one to be settled.
  const ArchivePaths::Index recorded = archivePaths.Record(place.relative, name);
  if (appendSamePath) lastPath = path;
  FileWriterThread& writer =
      ranged && rangeSize >= kSpreadRangedBytes ? pool.LeastBusyWriter() : pool.WriterFor(key);
  FileWriterThread::EntryEnd end;
  bool cut = false;
  bool abandoned = false;
  bool copied = true;
  std::string readError;
  int readErrno = 0;
  std::string libraryText;
  bool libraryHasText = false;
  uint64_t ticket = 0;
  if (ranged) {
    end.size = rangeSize;
    if (setTimes) end.setTimes = EntryTimes(&end.accessed, &end.modified);
    ticket = writer.EntryFrom(outputFolder, place.relative, std::move(target), rangeAt, rangeSize, run,
                              rangeTold, end);
    m_lastHanded = {&writer, ticket};
  } else {
    ticket = writer.BeginEntry(outputFolder, place.relative, std::move(target));
    m_lastHanded = {&writer, ticket};
    const DataTarget data{
        [&writer](uint64_t offset, const char* bytes, size_t size) {
          for (size_t at = 0; at < size; at += EntryPool::kPieceBytes) {
            writer.WriteAt(offset + at, bytes + at, std::min(EntryPool::kPieceBytes, size - at));
          }
          return true;
        },
        [&end](uint64_t size) {
          end.size = size;
          return true;
        }};
    errno = 0;
    copied = CopyEntryData(data, &cut, &abandoned, &readError);
    readErrno = errno;
    const char* library = archive_error_string(archiveHandle);
    libraryText = library != nullptr ? library : "";
    libraryHasText = library != nullptr;
    if (abandoned) {
      // Stopped in the middle: no part of the entry stays behind.
      end.discard = true;
      if (place.append) {
        lastPath = FPath();
        HoldLastFile(-1);
        m_lastHanded = {};
      }
      archivePaths.Erase(place.relative);
    } else if (copied && setTimes) {
      end.setTimes = EntryTimes(&end.accessed, &end.modified);
    }
    writer.EndEntry(end);
  }

  const bool quiet = !reportErrors;
  const bool renamed = moved;
  // The settling below makes the paths it needs from the output folder, which outlives the
  // pool: most entries need none of them.
  const FPath* const folder = &outputFolder;
  FPath placed = renamed ? place.relative : FPath();
  pool.AddEntry(writer, ticket, std::move(key),
                [=, this, relativePath = relativePath, placed = std::move(placed), name = name,
                 callback = callback](const FileWriterThread::EntryOutcome& outcome) {
    const FPath& relative = renamed ? placed : relativePath;
    const auto asked = [&] { return FPath(folder->Text(), relativePath); };
    // As with one writer, the caller and a failure name the path the entry asked for.
    if (abandoned || outcome.abandoned) {
      if (outcome.abandoned) archivePaths.Erase(relative);
      if (callback) callback(asked(), false);
      return;
    }
    // The writer could not read the module file: the run learns that the file failed.
    if (outcome.readFailed) NoteRangedReadFailure();
    std::string error;
    if (!outcome.opened) {
      // The writer refuses some names without a system error (a name of the backup's own files).
      error = outcome.error != 0 ? SystemErrorText(outcome.error) : "refused by the output writer";
    } else if (!copied || !outcome.dataWritten) {
      // A write that failed came before anything read after it; reading went wrong only when
      // every write before it went through.
      const bool writeFailed = !outcome.dataWritten;
      if (!writeFailed && !readError.empty() && !quiet) {
        DiagPrintf("archive_read_data_block(%s) \n", readError.c_str());
      }
      if (!writeFailed && cut) {
        DiagPrintf("entry size beyond its data, cut(%s). \n", relative.ToAnsi().c_str());
      }
      const int failure = writeFailed ? outcome.error : readErrno;
      error = failure != 0     ? SystemErrorText(failure)
              : libraryHasText ? libraryText
                               : std::string("entry data incomplete");
    } else if (!outcome.written) {
      error = SystemErrorText(outcome.error);
    }
    if (error.empty()) {
      ++count;
      archivePaths.SetCounted(recorded, true);
      if (items != nullptr && renamed) {
        items->Add(RunItem::Kind::kRenamed, FPath(folder->Text(), relative), source, name,
                   "its path was taken(" + relativePath.ToAnsi() + ")");
      }
    } else if (items != nullptr) {
      items->Add(RunItem::Kind::kFailed, asked(), source, name, error);
    }
    lastWriteError = error;
    if (callback) callback(asked(), error.empty());
  });
}
