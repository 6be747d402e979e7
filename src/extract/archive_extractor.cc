#include "extract/archive_extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/diag.h"
#include "core/huawei_backup_handler.h"
#include "extract/entry_pool.h"
#include "extract/output_file.h"
#include "platform/backup_file.h"
#include "platform/file_system.h"
#include "platform/ring_pipe.h"

namespace {

// libarchive's read callback over the pipe: hands out the buffered bytes in place, at most one
// block at a time. They stay put until the next call, as libarchive requires.
la_ssize_t ReadPipeBlock(struct archive* a, void* client, const void** buffer) {
  auto* self = static_cast<ArchiveExtractor*>(client);
  const char* data = nullptr;
  int64_t n = self->readPipe ? self->readPipe->ReadSpan(&data, self->blockSize) : -1;
  if (n < 0) {
    archive_set_error(a, EPIPE, "Pipe read end is closed");
    return -1;
  }
  *buffer = data;
  return static_cast<la_ssize_t>(n);
}

// wchar_t holds UTF-32 here; FPath wants UTF-16.
std::u16string Utf32ToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Why an entry of that type is not written.
const char* NodeReason(mode_t type) {
  switch (type) {
    case AE_IFLNK:
      return "symbolic link";
    case AE_IFCHR:
    case AE_IFBLK:
      return "device";
    case AE_IFIFO:
      return "FIFO";
    case AE_IFSOCK:
      return "socket";
    default:
      return "hard link or other entry without data of its own";
  }
}

}  // namespace

ArchiveExtractor::ArchiveExtractor(HandlerInstance) : reportErrors(false), appendSamePath(true) {}

ArchiveExtractor ArchiveExtractor::ForBackupHandler() {
  return ArchiveExtractor(HandlerInstance{});
}

ArchiveExtractor::~ArchiveExtractor() {
  CloseArchive();
  HoldLastFile(-1);
}

void ArchiveExtractor::HoldLastFile(int fd) {
  if (lastFileFd >= 0) ::close(lastFileFd);
  lastFileFd = fd;
}

void ArchiveExtractor::ReportUnreadable() const {
  // Even a quiet extractor says so: the whole archive is left unread, and a module whose
  // plaintext is some other format (or compressed) must not pass as an empty one.
  if (!reportErrors) DiagPrintf("not a tar archive(%s). \n", sourceName.c_str());
}

const char* ArchiveExtractor::ErrorText() const {
  const char* text = archiveHandle ? archive_error_string(archiveHandle) : nullptr;
  return text ? text : "(null)";
}

void ArchiveExtractor::NewReadHandle() {
  archiveHandle = archive_read_new();
  if (archiveHandle == nullptr) return;
  // Tar in its ustar, pax and GNU forms (sparse entries included), and an empty stream as an
  // archive without entries; nothing else. No decompression filter is enabled: a module holds a
  // tar as it is, and a filter would let a few kilobytes expand without end, or make libarchive
  // start an external program (lrzip, lzop, grzip) found on PATH. Other formats bring their own
  // dangers (an mtree list takes file contents from the local disk).
  archive_read_support_format_tar(archiveHandle);
  archive_read_support_format_empty(archiveHandle);
}

bool ArchiveExtractor::OpenFile(const FPath& path) {
  // Only regular files: libarchive's open of a FIFO would wait for a writer that never comes.
  if (path.empty() || !platform::IsRegularFile(path.Native())) return false;
  count = 0;
  CloseArchive();
  BeginArchive();
  NewReadHandle();
  if (archiveHandle == nullptr) return false;
  sourceName = path.ToAnsi();
  // Read like every file that may lie in the backup folder: confined to it.
  fileFd = platform::OpenForReading(path.Native());
  if (fileFd < 0) {
    CloseArchive();
    return false;
  }
  lastStatus = archive_read_open_fd(archiveHandle, fileFd, kFileBlockSize);
  if (lastStatus != ARCHIVE_OK) {
    if (reportErrors) DiagPrintf("open archive err(%s). \n", ErrorText());
    ReportUnreadable();
    return false;
  }
  return true;
}

bool ArchiveExtractor::OpenPipe(platform::RingPipe& pipe) {
  count = 0;
  CloseArchive();
  BeginArchive();
  readPipe = &pipe;
  NewReadHandle();
  if (archiveHandle == nullptr) return false;
  lastStatus = archive_read_open(archiveHandle, this, nullptr, ReadPipeBlock, nullptr);
  if (lastStatus != ARCHIVE_OK) {
    if (reportErrors) DiagPrintf("open archive fd err(%s). \n", ErrorText());
    ReportUnreadable();
    return false;
  }
  return true;
}

void ArchiveExtractor::CloseArchive() {
  if (archiveHandle != nullptr) archive_read_free(archiveHandle);
  archiveHandle = nullptr;
  entry = nullptr;
  if (readPipe != nullptr) readPipe->CloseRead();
  readPipe = nullptr;
  if (fileFd >= 0) ::close(fileFd);
  fileFd = -1;
  m_ranged.reset();
}

uint64_t ArchiveExtractor::ReadFromPipe(HuaweiBackupHandler& handler, platform::RingPipe& pipe,
                                        const FString& moduleName, const FPath& outputFolder) {
  return handler.m_archiveExtractor->ExtractFromPipe(pipe, moduleName, outputFolder);
}

uint64_t ArchiveExtractor::ExtractFromPipe(platform::RingPipe& pipe, const FString& moduleName,
                                           const FPath& outputFolder) {
  if (!pipe.ReadOpen()) return 0;
  uint64_t written = 0;
  sourceName = moduleName;
  if (OpenPipe(pipe)) {
    written = ExtractUnderRoot(ModuleFolderName(moduleName), outputFolder);
  }
  // Closing the read end also stops a writer that is still feeding an archive given up on.
  CloseArchive();
  return written;
}

uint64_t ArchiveExtractor::ExtractUnderRoot(const FPath& rootName, const FPath& outputFolder) {
  pathHook = [rootName](FPath& path) { return ReRootToModule(rootName, path); };
  return ExtractEntries(outputFolder, PathFilter(), ResultCallback());
}

uint64_t HuaweiBackupHandler::ExtractArchiveEntries(const FPath& rootName,
                                                    const FPath& outputFolder) {
  return m_archiveExtractor->ExtractUnderRoot(rootName, outputFolder);
}

uint64_t ArchiveExtractor::ExtractEntries(const FPath& outputFolder, PathFilter filter,
                                          ResultCallback callback) {
  if (archiveHandle == nullptr) return count;
  if (!filter && pathHook) filter = pathHook;
  // The entries of a folder come one after another: its descriptor is kept between them.
  OutputFolderScope folders;
  const auto ownPool = NewPool();
  EntryPool* const pool = ownPool.get();
  m_activePool = pool;
  m_lastHanded = {};
  int status;
  bool first = true;
  while (true) {
    if (run != nullptr && run->StopRequested()) {
      status = ARCHIVE_EOF;
      break;
    }
    status = archive_read_next_header(archiveHandle, &entry);
    if (status == ARCHIVE_RETRY) status = archive_read_next_header(archiveHandle, &entry);
    lastStatus = status;
    if (first && status == ARCHIVE_FATAL) ReportUnreadable();
    first = false;
    if (status == ARCHIVE_WARN) {
      // The header was read and the entry is there (a name that would not convert, say).
      if (reportErrors) {
        InOrder([status, text = std::string(ErrorText())] {
          DiagPrintf("archive_read_next_header err:%d(%s) \n", status, text.c_str());
        });
      }
    } else if (status != ARCHIVE_OK) {
      break;
    }
    // Only files are written (folders too when asked). Symbolic links, devices, FIFOs and
    // sockets are not made; a tar hard link comes without a file type and is passed over too.
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && !(withDirectories && type == AE_IFDIR)) {
      if (type != AE_IFDIR) PassOver(outputFolder, EntryPath(), NodeReason(type));
      continue;
    }

    FPath relative = EntryPath();
    if (relative.empty() || relative.HasDotDotComponent()) {
      PassOver(outputFolder, relative, "name climbs out with ..");
      continue;
    }
    if (filter && !filter(relative)) continue;
    if (pool != nullptr && type == AE_IFREG) {
      HandEntry(*pool, outputFolder, relative, callback);
      continue;
    }
    // A folder is made once the entries in its way are on the disk.
    if (pool != nullptr) pool->SettleConflicts(EntryPool::Key(relative));
    const bool written = WriteEntry(outputFolder, relative);
    const FPath path(outputFolder.Text(), relative);
    if (!written && items != nullptr && !lastWriteError.empty()) {
      InOrder([this, path, name = EntryName(), error = lastWriteError] {
        items->Add(RunItem::Kind::kFailed, path, source, name, error);
      });
    }
    if (callback) InOrder([&callback, path, written] { callback(path, written); });
  }
  if (pool != nullptr) {
    pool->Drain();
    if (appendSamePath && m_lastHanded.writer != nullptr) {
      HoldLastFile(m_lastHanded.writer->TakeHeld(m_lastHanded.ticket));
    }
    m_lastHanded = {};
    m_activePool = nullptr;
  }
  if (status != ARCHIVE_EOF && reportErrors) {
    DiagPrintf("archive_read_next_header err:%d(%s) \n", status, ErrorText());
  }
  return count;
}

FPath ArchiveExtractor::EntryPath() const {
  if (entry == nullptr) return FPath();
  if (const char* narrow = archive_entry_pathname(entry)) {
    if (*narrow == '/') ++narrow;
    if (utf8Names) return FPath::FromUtf8(std::string_view(narrow));
    FPath path = FPath::FromAnsi(narrow);
    path.Sanitize();
    return path;
  }
  if (const wchar_t* wide = archive_entry_pathname_w(entry)) {
    std::wstring_view name(wide);
    if (name.substr(0, 2) == L"./") {
      name.remove_prefix(2);
    } else if (name.substr(0, 1) == L"/") {
      name.remove_prefix(1);
    }
    FPath path(Utf32ToUtf16(name));
    path.Sanitize();
    return path;
  }
  return FPath();
}

void ArchiveExtractor::PassOver(const FPath& outputFolder, const FPath& relative,
                                const char* reason) {
  if (items == nullptr) return;
  // A link's target goes with it (a tar hard link names the entry it stands for).
  const char* target = nullptr;
  if (entry != nullptr) {
    target = archive_entry_filetype(entry) == AE_IFLNK ? archive_entry_symlink(entry)
                                                       : archive_entry_hardlink(entry);
  }
  InOrder([this, path = FPath(outputFolder.Text(), relative), name = EntryName(), reason,
           link = target != nullptr ? std::string(target) : std::string()] {
    items->Add(RunItem::Kind::kPassedOver, path, source, name, reason, link);
  });
}

uint64_t ExtractTarFile(const FPath& tarFile, const FPath& outputFolder, const RunControl* run,
                        RunItems* items, unsigned writers, const ManifestTarget& manifest,
                        const FPath& storedFile) {
  ArchiveExtractor extractor;
  extractor.writers = writers;
  extractor.run = run;
  extractor.items = items;
  extractor.source = tarFile;
  extractor.manifest = manifest;
  extractor.storedSource = storedFile;
  if (!extractor.OpenFile(tarFile)) return 0;
  return extractor.ExtractEntries(outputFolder, ArchiveExtractor::PathFilter(),
                                  ArchiveExtractor::ResultCallback());
}
