#include "extract/classic_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/apple_double.h"
#include "base/diag.h"
#include "crypto/chunk_sink.h"
#include "crypto/ciphers.h"
#include "crypto/file_decryptor.h"
#include "extract/archive_extractor.h"
#include "extract/database_module.h"
#include "extract/output_paths.h"
#include "extract/split_tar.h"
#include "extract/stored_file.h"
#include "extract/tar_header.h"
#include "platform/file_system.h"
#include "platform/process_secrets.h"
#include "platform/ring_pipe.h"
#include "platform/temp_file.h"
#include "platform/thread_name.h"
#include "platform/backup_file.h"

namespace {

// Lets decryption run this far ahead of entry writing before a write blocks.
constexpr size_t kPipeSize = 0x4000000;

struct PartFile {
  std::string name;  // as the system lists it (ANSI code page)
  size_t units;      // length in UTF-16 code units
  FPath path;
};

// The regular files of a parts folder: shorter names first (counted in UTF-16 code units, so
// part.2.tar comes before part.10.tar), names of one length by their bytes.
std::vector<PartFile> SortedParts(const FPath& folder) {
  std::vector<PartFile> parts;
  for (std::string& name : platform::ListRegularFiles(folder.Native())) {
    if (IsAppleDoubleName(name)) continue;
    // The listed name is joined as it is: sanitising it could name a different file.
    FPath child = FPath::FromAnsi(name);
    const size_t units = child.size();
    parts.push_back({std::move(name), units, FPath(folder.Text(), child)});
  }
  std::sort(parts.begin(), parts.end(), [](const PartFile& a, const PartFile& b) {
    if (a.units != b.units) return a.units < b.units;
    return a.name < b.name;
  });
  return parts;
}

std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Closes the pipe's write end on every way out of the decryption, so that the reader always
// sees the end of data and its task can be awaited.
class WriteEndCloser {
 public:
  explicit WriteEndCloser(platform::RingPipe& pipe) : m_pipe(pipe) {}
  ~WriteEndCloser() { m_pipe.CloseWrite(); }
  WriteEndCloser(const WriteEndCloser&) = delete;
  WriteEndCloser& operator=(const WriteEndCloser&) = delete;

 private:
  platform::RingPipe& m_pipe;
};

// How the reader beside a decryption begins: with the plaintext arriving through the pipe (or
// its end), or with the module file to read where it lies. It waits to be told, so that the
// handler's extractor has one user at a time.
class ReaderStart {
 public:
  // The pipe carries the stream (called on every chunk, and once the decryption is over).
  void Pipe() {
    if (m_told.load(std::memory_order_acquire)) return;
    Tell(false, {});
  }
  void Ranged(ArchiveExtractor::RangedFile file) { Tell(true, std::move(file)); }
  // Waits to be told; true, with the file, for a ranged start.
  bool Wait(ArchiveExtractor::RangedFile* file) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_told.load(std::memory_order_relaxed); });
    if (m_ranged) *file = std::move(m_file);
    return m_ranged;
  }
  // The ranged reading is over; whether the file was read without error.
  void RangedDone(bool readOk) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
      m_readOk = readOk;
    }
    m_changed.notify_all();
  }
  bool WaitRangedDone() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_done; });
    return m_readOk;
  }

 private:
  void Tell(bool ranged, ArchiveExtractor::RangedFile file) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_told.load(std::memory_order_relaxed)) return;
      m_ranged = ranged;
      m_file = std::move(file);
      m_told.store(true, std::memory_order_release);
    }
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::atomic<bool> m_told{false};
  bool m_ranged = false;
  ArchiveExtractor::RangedFile m_file;
  bool m_done = false, m_readOk = false;
};

// Tells the reader, on every way out of the decryption, that nothing else is coming: it then
// reads the pipe (which the decryption closed) as it would have.
class PipeStartTeller {
 public:
  explicit PipeStartTeller(ReaderStart* start) : m_start(start) {}
  ~PipeStartTeller() {
    if (m_start != nullptr) m_start->Pipe();
  }
  PipeStartTeller(const PipeStartTeller&) = delete;
  PipeStartTeller& operator=(const PipeStartTeller&) = delete;

 private:
  ReaderStart* m_start;
};

}  // namespace

bool PipeWriter::operator()(const char* data, int32_t count) const {
  if (data == nullptr) return true;
  if (pipe == nullptr) return false;
  if (count >= 0 && pipe->Write(data, static_cast<size_t>(count)) == count) return true;
  pipe->CloseWrite();
  return false;
}

namespace {

// The end of the plaintext a stream has carried so far: enough to tell whether it reached the
// end-of-archive mark.
struct StreamTail {
  uint64_t bytes = 0;
  std::string last;  // its last kEndMarkBytes bytes (fewer while it is shorter)
};

// A tar archive ends with two zero blocks.
constexpr size_t kEndMarkBytes = 2 * kTarBlockSize;

void Remember(StreamTail& tail, const char* data, size_t count) {
  tail.bytes += count;
  if (count >= kEndMarkBytes) {
    tail.last.assign(data + count - kEndMarkBytes, kEndMarkBytes);
    return;
  }
  tail.last.append(data, count);
  if (tail.last.size() > kEndMarkBytes) tail.last.erase(0, tail.last.size() - kEndMarkBytes);
}

// True when the stream carried something and did not end with the end-of-archive mark: an
// archive cut off, to be continued by the next slice.
bool EndsOpen(const StreamTail& tail) {
  if (tail.bytes == 0) return false;
  return tail.last.size() < kEndMarkBytes ||
         tail.last.find_first_not_of('\0') != std::string::npos;
}

// The tail of a file stored in plain.
StreamTail StoredTail(const FPath& path) {
  StreamTail tail;
  const int fd = platform::OpenForReading(path.Native());
  if (fd < 0) return tail;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t want = static_cast<size_t>(std::min<off_t>(st.st_size, kEndMarkBytes));
    std::string last(want, '\0');
    if (::pread(fd, last.data(), want, st.st_size - static_cast<off_t>(want)) ==
        static_cast<ssize_t>(want)) {
      tail.bytes = static_cast<uint64_t>(st.st_size);
      tail.last = std::move(last);
    }
  }
  ::close(fd);
  return tail;
}

// Asked after each file of a stream has gone into the pipe, with what DecryptModuleFile
// answered for the first file and the stream's tail: the next file whose plaintext continues the
// stream, or an empty path to end it.
using StreamContinuation = std::function<FPath(DecryptResult firstResult, const StreamTail& tail)>;

// One archive stream through the pipe: the module file, then the files `next` names. Later
// files are slices in the middle of the stream: decrypted with the key the first one proved, or
// copied as stored when the first one was stored in plain.
uint64_t ExtractStream(HuaweiBackupHandler& handler, const FPath& moduleFile,
                       const StreamContinuation& next, const FPath& outputFolder,
                       const FString& moduleName, bool skipProbes,
                       DecryptResult* decryptResult) {
  // Plaintext that must go through the disk goes into the output folder, never beside the
  // module file: the backup folder is only ever read.
  const int64_t storedSize = platform::FileSize(moduleFile.Native());
  StoredFileProgress progress(handler.m_run, storedSize > 0 ? static_cast<uint64_t>(storedSize) : 0);
  platform::TempFile temp;
  const bool haveTemp = temp.Create(outputFolder.Native());
  const FPath tempPath = haveTemp ? FPath::FromAnsi(temp.WritePath().string()) : FPath();

  handler.m_archiveExtractor->source = moduleFile;
  const int32_t passwordFailuresBefore = handler.m_passwordFailures;
  platform::RingPipe pipe(kPipeSize);
  // A single module file unpacked by a pool of writers may be read where it lies (the writers
  // decrypting the data of its entries) once its key is proved; its reader waits to learn how.
  const bool mayRange = !next && handler.m_archiveExtractor->writers > 1;
  ReaderStart start;
  ReaderStart* const gate = mayRange ? &start : nullptr;
  std::future<uint64_t> reader;
  if (!pipe.WriteOpen()) {
    DiagPrintf("create io pipe err.\n");
  } else {
    try {
      reader = std::async(std::launch::async, [&handler, &pipe, &moduleName, &outputFolder, gate] {
        platform::NameThisThread("vx-archive");
        ArchiveExtractor::RangedFile file;
        if (gate != nullptr && gate->Wait(&file)) {
          pipe.CloseRead();
          bool readOk = false;
          const uint64_t written =
              handler.m_archiveExtractor->ExtractRanged(file, moduleName, outputFolder, &readOk);
          platform::WipeBytes(file.key.data(), file.key.size());
          gate->RangedDone(readOk);
          return written;
        }
        return ArchiveExtractor::ReadFromPipe(handler, pipe, moduleName, outputFolder);
      });
    } catch (const std::system_error&) {
      // No thread for the reader: nothing may be written into a pipe nobody drains.
      pipe.CloseRead();
    }
  }
  const bool streamed = reader.valid();

  DecryptResult result;
  bool continued = false;
  {
    PipeStartTeller teller(gate);
    WriteEndCloser closer(pipe);
    StreamTail tail;
    ChunkSink sink;
    StreamTaker taker;
    if (streamed) {
      // The decrypted stream is as long as the stored one (a GCM file's tag aside): what goes
      // into the pipe is what the run has read.
      sink = [&pipe, &tail, gate, run = handler.m_run](const char* data, int32_t count) {
        if (gate != nullptr) gate->Pipe();
        if (data != nullptr && count > 0) {
          Remember(tail, data, static_cast<size_t>(count));
          if (run != nullptr) run->AddBytesRead(static_cast<uint64_t>(count));
        }
        return PipeWriter{&pipe}(data, count);
      };
    }
    if (streamed && mayRange) {
      taker = [&start, run = handler.m_run](const ProvedCipher& proved,
                                            FileCheck* check) -> std::optional<bool> {
        ArchiveExtractor::RangedFile file;
        file.cipher = proved.cipher;
        file.key.assign(proved.key);
        file.iv.assign(proved.iv);
        file.input = proved.input;
        if (run != nullptr) file.bytesRead = [run](uint64_t bytes) { run->AddBytesRead(bytes); };
        start.Ranged(std::move(file));
        // A GCM file's tag is checked by one pass over the whole file beside the reader and the
        // writers, its plaintext thrown away; the entries are written whatever it shows, as
        // from a stream.
        bool ok = true;
        if (IsGcmCipher(proved.cipher)) {
          ok = GcmFileCheck(proved.cipher, proved.key, proved.iv, proved.input, check);
        } else if (check != nullptr) {
          *check = FileCheck::kUnchecked;
        }
        const bool readOk = start.WaitRangedDone();
        return ok && readOk;
      };
    }
    result = DecryptModuleFile(handler, moduleFile, tempPath, moduleName, skipProbes, sink, taker);
    if (next && streamed && result != DecryptResult::kFailed &&
        handler.m_containerKind == ContainerKind::kStream) {
      // A stream stored in plain is read where it lies when it is one file; with slices after
      // it, its bytes go through the pipe like theirs.
      if (result == DecryptResult::kNotEncrypted) tail = StoredTail(moduleFile);
      // Once the reader has given up on the stream, nothing more is fed to it.
      while (pipe.WriteOpen() && !(handler.m_run != nullptr && handler.m_run->StopRequested())) {
        const FPath slice = next(result, tail);
        if (slice.empty()) break;
        if (!continued && result == DecryptResult::kNotEncrypted) {
          tail = StreamTail();
          if (!StreamStoredFile(moduleFile, sink)) break;
        }
        continued = true;
        const bool ok = result == DecryptResult::kDecrypted
                            ? DecryptWithModuleKey(handler, moduleName, slice, sink)
                                    : StreamStoredFile(slice, sink);
        if (!ok) {
          DiagPrintf("split part read err(%s). \n", slice.ToAnsi().c_str());
          break;
        }
      }
    }
  }
  const uint64_t readerCount = streamed ? reader.get() : 0;
  if (decryptResult != nullptr) *decryptResult = result;
  // A file that failed for another reason than the password is one the run could not use.
  if (result == DecryptResult::kFailed && handler.m_passwordFailures == passwordFailuresBefore &&
      handler.m_items != nullptr) {
    handler.m_items->Add(RunItem::Kind::kFailed, outputFolder, moduleFile, {},
                         "module file could not be read or decrypted");
  }

  if (result == DecryptResult::kFailed) return 0;
  const ContainerKind kind = handler.m_containerKind;
  if (kind == ContainerKind::kStream && streamed &&
      (result == DecryptResult::kDecrypted || continued)) {
    return readerCount;
  }

  FPath data;
  if (result == DecryptResult::kNotEncrypted && kind != ContainerKind::kSqlite) {
    data = moduleFile;  // an archive stored in plain is read where it lies
  } else {
    if (!haveTemp) return 0;
    // SQLite writes -wal and -shm files beside a WAL database even when it only reads it, so a
    // database stored in plain is read from a copy.
    if (result == DecryptResult::kNotEncrypted && !temp.FillFrom(moduleFile.Native())) return 0;
    // SQLite opens a database by its name only.
    if (kind == ContainerKind::kSqlite && !temp.Link()) return 0;
    data = FPath::FromAnsi(temp.Path().string());
  }
  // The system data of a phone (contacts, messages, call logs) is a database of its own, not a
  // container of files: it is the data, written whole under the module file's name beside the
  // folder a container's files would fill (beside the tar parts' output for a parts folder).
  if (kind == ContainerKind::kSqlite && IsStandaloneDatabase(data)) {
    return WriteDatabaseAsIs(data, outputFolder.Parent(), moduleFile.FileName(), moduleFile,
                             handler.m_manifest);
  }
  return handler.ExtractDecryptedFile(data, outputFolder, moduleName);
}

}  // namespace

uint64_t ExtractModuleFile(HuaweiBackupHandler& handler, const FPath& moduleFile,
                           const FPath& outputFolder, const FString& moduleName, bool skipProbes,
                           DecryptResult* decryptResult) {
  return ExtractStream(handler, moduleFile, StreamContinuation(), outputFolder, moduleName,
                       skipProbes, decryptResult);
}

uint64_t ExtractClassicModule(HuaweiBackupHandler& handler, const FPath& modulePath,
                              const FPath& outputFolder, const FString& moduleName, bool isFolder) {
  // Only consecutive entries of this module's own files are joined, never an entry of this run
  // with the file an earlier run ended on.
  handler.m_archiveExtractor->BeginModule();
  const FPath moduleFolder = ModuleFolder(outputFolder, moduleName);
  if (!isFolder) {
    if (!IsFirstSplitSlice(modulePath)) {
      return ExtractModuleFile(handler, modulePath, moduleFolder, moduleName, false);
    }
    // Numbered slices are one stream whatever their bytes: each goes on where the last ended.
    const std::vector<FPath> slices = SplitSlices(modulePath);
    size_t fed = 1;
    const StreamContinuation nextSlice = [&](DecryptResult, const StreamTail&) {
      return fed < slices.size() ? slices[fed++] : FPath();
    };
    return ExtractStream(handler, modulePath, nextSlice, moduleFolder, moduleName, false, nullptr);
  }

  const std::vector<PartFile> parts = SortedParts(modulePath);
  std::vector<bool> inStream(parts.size(), false);
  uint64_t written = 0;
  bool skipProbes = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (inStream[i]) continue;
    const PartFile& part = parts[i];
    if (handler.m_run != nullptr && handler.m_run->StopRequested()) break;
    const std::string extension = Extension(part.name);
    if (extension == "txt") continue;
    // Tar parts unpack straight into the output folder, anything else under the module's name.
    const bool tar = extension == "tar";
    const FPath& target = tar ? outputFolder : moduleFolder;
    DecryptResult result = DecryptResult::kFailed;
    if (tar) {
      // The tar parts are whole archives, or consecutive slices of one stream of which only the
      // first begins with a header. A stream that stopped short of its end-of-archive mark goes
      // on into the next tar part when that part's plaintext begins with no header of its own
      // (nor SQLite's: a database part is a module file of its own).
      size_t j = i;
      const StreamContinuation nextSlice = [&](DecryptResult first, const StreamTail& tail) {
        if (!EndsOpen(tail)) return FPath();
        while (++j < parts.size() && Extension(parts[j].name) != "tar") {
        }
        if (j >= parts.size()) return FPath();
        const FString head =
            first == DecryptResult::kDecrypted
                ? DecryptHeadWithModuleKey(handler, moduleName, parts[j].path, kTarBlockSize)
                : ReadFileHead(parts[j].path, kTarBlockSize);
        if (IsTarHeader(head) || std::string_view(head).substr(0, 15) == "SQLite format 3") {
          return FPath();
        }
        inStream[j] = true;
        return parts[j].path;
      };
      written += ExtractStream(handler, part.path, nextSlice, target, moduleName, skipProbes,
                               &result);
    } else {
      written += ExtractModuleFile(handler, part.path, target, moduleName, skipProbes, &result);
    }
    // Probes are skipped only once a part has proved the module's key; a part stored in plain,
    // or one that failed, leaves the next part to prove it.
    if (result == DecryptResult::kDecrypted) skipProbes = true;
  }
  return written;
}

std::vector<FPath> ModuleStoredFiles(const FPath& modulePath, bool isFolder) {
  if (!isFolder) return {modulePath};
  std::vector<FPath> files;
  for (PartFile& part : SortedParts(modulePath)) {
    if (Extension(part.name) != "txt") files.push_back(std::move(part.path));
  }
  return files;
}

FPath FirstModuleFile(const FPath& modulePath, bool isFolder) {
  if (!isFolder) return modulePath;
  for (const PartFile& part : SortedParts(modulePath)) {
    if (Extension(part.name) != "txt") return part.path;
  }
  return FPath();
}
