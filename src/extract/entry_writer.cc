// Writing one archive entry: its folder, or its file with the data and the times.
#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/diag.h"
#include "extract/archive_extractor.h"
#include "extract/output_file.h"

namespace {

// A sparse entry claims a size its stored data need not back: a few hundred bytes of tar can
// describe a file of a terabyte, all holes. An entry is written only as far as this allows for
// the data it really carries; real sparse files (databases, images) stay well inside it.
constexpr uint64_t kHoleFactor = 64;
constexpr uint64_t kHoleAllowance = uint64_t{1} << 20;

bool WithinStoredData(uint64_t end, uint64_t stored) {
  return end <= kHoleFactor * stored + kHoleAllowance;
}

}  // namespace

bool ArchiveExtractor::WriteEntry(const FPath& outputFolder, const FPath& relativePath) {
  lastWriteError.clear();
  if (archiveHandle == nullptr || entry == nullptr) return false;
  if (withDirectories && archive_entry_filetype(entry) == AE_IFDIR) {
    if (!CreateFolderBelow(outputFolder, relativePath)) {
      lastWriteError = SystemErrorText(errno);
      return false;
    }
    ++count;
    return true;
  }

  Placement place = PlaceEntry(outputFolder, relativePath);
  const FPath path(outputFolder.Text(), place.relative);
  if (!place.append && !overwrite && path.Exists()) return true;

  // The file it replaces is gone from here on; the count follows what is on the disk.
  if (place.replaces) --count;
  OutputFile file;
  file.RecordTo(manifest, storedSource.empty() ? source : storedSource, EntryName());
  bool opened;
  if (place.append) {
    struct stat held;
    const bool holding = lastFileFd >= 0 && ::fstat(lastFileFd, &held) == 0;
    opened = file.Open(outputFolder, place.relative, true,
                       holding ? static_cast<uint64_t>(held.st_dev) : 0,
                       holding ? static_cast<uint64_t>(held.st_ino) : 0);
  } else {
    opened = file.Open(outputFolder, place.relative, false);
  }
  const int openError = opened ? 0 : errno;
  const ArchivePaths::Index recorded = archivePaths.Record(place.relative, EntryName());
  if (appendSamePath) {
    lastPath = path;
    // The copy of the file before goes, and this file's takes its number, in one call.
    const int held = lastFileFd;
    lastFileFd = -1;
    if (opened) {
      HoldLastFile(file.DuplicateOnto(held));
    } else if (held >= 0) {
      ::close(held);
    }
  }
  if (!opened) {
    // The writer refuses some names without a system error (a name of the backup's own files).
    lastWriteError = openError != 0 ? SystemErrorText(openError) : "refused by the output writer";
    return false;
  }
  bool cut = false;
  bool abandoned = false;
  std::string readError;
  errno = 0;
  const DataTarget target{
      [&file](uint64_t offset, const char* data, size_t size) {
        return file.WriteAt(offset, data, size);
      },
      [&file](uint64_t size) { return file.ExtendTo(size); }};
  const bool copied = CopyEntryData(target, &cut, &abandoned, &readError);
  if (!readError.empty() && reportErrors) {
    DiagPrintf("archive_read_data_block(%s) \n", readError.c_str());
  }
  if (abandoned) {
    // Stopped in the middle: no part of the entry stays behind.
    file.Discard();
    if (place.append) {
      lastPath = FPath();
      HoldLastFile(-1);
    }
    archivePaths.Erase(place.relative);
    return false;
  }
  if (cut) DiagPrintf("entry size beyond its data, cut(%s). \n", place.relative.ToAnsi().c_str());
  // The times go on through the open file: a path longer than PATH_MAX takes none by name.
  int64_t accessed = 0, modified = 0;
  if (copied && setTimes && EntryTimes(&accessed, &modified)) file.SetTimes(accessed, modified);
  // A file that lost data, on the way in or on its way to the disk, is not counted.
  if (!copied) {
    // A write that failed leaves its errno; a damaged archive only libarchive's text.
    const char* library = archive_error_string(archiveHandle);
    lastWriteError = errno != 0           ? SystemErrorText(errno)
                     : library != nullptr ? std::string(library)
                                          : std::string("entry data incomplete");
    file.Close();
    return false;
  }
  if (!file.Close()) {
    lastWriteError = SystemErrorText(errno);
    return false;
  }
  ++count;
  archivePaths.SetCounted(recorded, true);
  if (items != nullptr && place.relative != relativePath) {
    items->Add(RunItem::Kind::kRenamed, path, source, EntryName(),
               "its path was taken(" + relativePath.ToAnsi() + ")");
  }
  return true;
}

std::string ArchiveExtractor::EntryName() const {
  if (entry == nullptr) return {};
  if (const char* narrow = archive_entry_pathname(entry)) return narrow;
  return EntryPath().ToUtf8();
}

ArchiveExtractor::Placement ArchiveExtractor::PlaceEntry(const FPath& outputFolder,
                                                         const FPath& relative) {
  Placement place;
  place.relative = relative;
  const bool first = firstEntry;
  firstEntry = false;
  const FPath path(outputFolder.Text(), relative);
  if (appendSamePath && first && path == lastPath) {
    place.append = true;
    return place;
  }
  const ArchivePaths::Index earlier = archivePaths.Find(relative);
  if (earlier == ArchivePaths::kNone) return place;
  if (archivePaths.SameName(earlier, EntryName())) {
    // A later version of the same file.
    place.replaces = archivePaths.Counted(earlier);
    return place;
  }
  // Another entry whose name became this path (names that differ only in bytes the sanitising
  // maps alike, or that do not convert): it keeps its data beside the first.
  for (int n = 2;; ++n) {
    FPath renamed(relative.Text() + u"~" + FPath::FromUtf8(std::to_string(n)).Text());
    if (archivePaths.Contains(renamed)) continue;
    InOrder([from = relative.ToAnsi(), to = renamed.ToAnsi()] {
      DiagPrintf("entry renamed, its path was taken(%s -> %s). \n", from.c_str(), to.c_str());
    });
    place.relative = std::move(renamed);
    return place;
  }
}

bool ArchiveExtractor::CopyEntryData(const DataTarget& target, bool* cut, bool* abandoned,
                                     std::string* readError) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  uint64_t stored = 0;     // data bytes the entry carried so far
  uint64_t sinceStop = 0;  // bytes copied after the stop request was seen
  bool stopSeen = false;
  while (true) {
    if (run != nullptr && (stopSeen || run->StopRequested())) {
      stopSeen = true;
      if (sinceStop > RunControl::kFinishAfterStopBytes) {
        *abandoned = true;
        return false;
      }
      sinceStop += size;
    }
    lastStatus = archive_read_data_block(archiveHandle, &block, &size, &offset);
    if (lastStatus == ARCHIVE_EOF) break;
    if (lastStatus != ARCHIVE_OK) {
      *readError = ErrorText();
      return false;
    }
    // Blocks come at their offsets in the entry; a sparse entry's holes are skipped over.
    if (offset < 0) return false;
    stored += size;
    if (!WithinStoredData(static_cast<uint64_t>(offset) + size, stored)) {
      *cut = true;
      return false;
    }
    if (size > 0 &&
        !target.writeAt(static_cast<uint64_t>(offset), static_cast<const char*>(block), size))
      return false;
  }
  // A sparse entry may end in a hole: the file still gets the entry's full size.
  const la_int64_t entrySize = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  if (entrySize <= 0) return true;
  if (!WithinStoredData(static_cast<uint64_t>(entrySize), stored)) {
    *cut = true;
    return false;
  }
  return target.extendTo(static_cast<uint64_t>(entrySize));
}

bool ArchiveExtractor::EntryTimes(int64_t* accessed, int64_t* modified) const {
  int64_t written = archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : 0;
  int64_t birth = archive_entry_birthtime_is_set(entry) ? archive_entry_birthtime(entry) : 0;
  int64_t changed = archive_entry_ctime_is_set(entry) ? archive_entry_ctime(entry) : 0;
  if (written == 0 && birth == 0 && changed == 0) return false;
  // Each missing time is filled from the others; with only a modification time all three
  // become it.
  if (birth == 0) birth = written != 0 ? written : changed;
  if (written == 0) written = birth;
  if (changed == 0) changed = birth;
  // Linux keeps no settable creation time, so the birth time has no place to go; the change
  // time stands for the last access.
  *accessed = changed;
  *modified = written;
  return true;
}
