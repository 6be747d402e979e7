// ArchiveExtractor: reads a tar archive (ustar, pax or GNU, sparse entries included, never
// compressed) from a file or from an in-process pipe, and writes its file entries below an output folder: every entry
// name is mapped to a sanitised relative path, a hook may re-root or reject it, and each written
// file gets the entry's times. It counts the files it wrote.
//
// The backup handler owns one (ForBackupHandler) for the life of an opened backup; a tar file of
// a HarmonyOS NEXT module gets a fresh default one (ExtractTarFile).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/fpath.h"
#include "base/file_manifest.h"
#include "base/fstring.h"
#include "base/run_control.h"
#include "base/run_items.h"
#include "crypto/ciphers.h"
#include "extract/archive_paths.h"
#include "extract/output_paths.h"

struct archive;
struct archive_entry;
class EntryPool;
class FileWriterThread;
class HuaweiBackupHandler;
class OutputFile;
namespace platform {
class RingPipe;
}

class ArchiveExtractor {
 public:
  // Sees each entry's relative path before it is written; may change it; false skips the entry.
  using PathFilter = std::function<bool(FPath& path)>;
  // Told of each entry handed to WriteEntry: its output path and whether it was written.
  using ResultCallback = std::function<void(const FPath& path, bool written)>;

  static constexpr uint64_t kFileBlockSize = 0x400000;  // file archives are read in 4 MiB blocks

  // A new extractor with the default settings (also those of a NEXT module's tar file).
  ArchiveExtractor() = default;
  ~ArchiveExtractor();
  ArchiveExtractor(const ArchiveExtractor&) = delete;
  ArchiveExtractor& operator=(const ArchiveExtractor&) = delete;

  // The settings of the backup handler's own instance: quiet, and an entry whose output path
  // equals the previous one's is appended to it (a file split across consecutive part archives).
  static ArchiveExtractor ForBackupHandler();

  // Opens an archive file. False, with no message, when the path is empty or names no regular
  // file (missing, a folder, a FIFO, a device).
  bool OpenFile(const FPath& path);
  // Opens the archive arriving through the pipe's read end, which is borrowed until CloseArchive.
  bool OpenPipe(platform::RingPipe& pipe);
  // An encrypted module file whose plaintext maps byte for byte onto it (AES-CTR, or AES-GCM
  // without its tag), read where it lies: the cipher, key and IV it was proved with, and who is
  // told of the plaintext bytes the reader passes (read or skipped).
  struct RangedFile {
    CipherId cipher = CipherId::Aes256Ctr;
    std::string key, iv;
    FPath input;
    std::function<void(uint64_t bytes)> bytesRead;
  };
  // Opens the plaintext of such a file as the archive. The reader decrypts only what libarchive
  // reads; with a pool of writers, each plain entry (not sparse, stored as long as it is, whole
  // within the file) whose data the reader has not read yet is read and decrypted at its offset
  // by the writer that writes it, and libarchive skips it. False as OpenPipe is.
  bool OpenRanged(const RangedFile& file);
  // The state of an open ranged file (archive_ranged.cc).
  struct RangedInput;
  // ReadFromPipe's work on such a file instead of a pipe. *readOk turns false when reading or
  // decrypting the file failed anywhere (the reader's or a writer's).
  uint64_t ExtractRanged(const RangedFile& file, const FString& moduleName,
                         const FPath& outputFolder, bool* readOk);
  // Closes and frees the archive, and closes the borrowed pipe read end, if any.
  void CloseArchive();

  // The reader task beside a decryption: unpacks what arrives through the pipe with the
  // handler's own extractor, re-rooted under the module's name, and closes the read end.
  static uint64_t ReadFromPipe(HuaweiBackupHandler& handler, platform::RingPipe& pipe,
                               const FString& moduleName, const FPath& outputFolder);
  // ReadFromPipe's work, on this extractor.
  uint64_t ExtractFromPipe(platform::RingPipe& pipe, const FString& moduleName,
                           const FPath& outputFolder);
  // Installs ReRootToModule bound to `rootName` as the path hook, then extracts every entry.
  uint64_t ExtractUnderRoot(const FPath& rootName, const FPath& outputFolder);

  // Extracts the entries of the open archive into `outputFolder`; with no filter the path hook
  // serves as one. Answers the files written since the archive was opened.
  uint64_t ExtractEntries(const FPath& outputFolder, PathFilter filter, ResultCallback callback);
  // The current entry's name as a sanitised relative path; empty when it has none.
  FPath EntryPath() const;
  // The current entry's name as the archive stores it.
  std::string EntryName() const;
  // Writes the current entry to outputFolder/relativePath (a folder, or a file with its data and
  // times). True when it was written, or skipped as an existing file with `overwrite` off.
  bool WriteEntry(const FPath& outputFolder, const FPath& relativePath);

  // Starts the extraction of a module: forgets the last output path, so that only consecutive
  // entries of this module's own part archives are joined by `appendSamePath`, never an entry
  // of this run with a file an earlier run wrote. Call it before the module's first archive.
  void BeginModule() {
    lastPath = FPath();
    HoldLastFile(-1);
  }

  // Where a file entry of the open archive goes, by the rules for one path met twice. The first
  // entry of an archive whose path is the last one of the module's previous archive continues
  // that file (`appendSamePath`: an entry cut across two parts). Within one archive, an entry
  // whose name was met before replaces the earlier file; an entry whose different name became
  // the same path is written beside it as "PATH~2" ("~3", ...) and reported.
  struct Placement {
    FPath relative;  // below the output folder
    bool append = false;
    bool replaces = false;  // an earlier entry of this archive wrote it, and was counted
  };
  Placement PlaceEntry(const FPath& outputFolder, const FPath& relative);

  bool reportErrors = true;       // print library errors on standard output
  bool utf8Names = true;          // narrow entry names are UTF-8 (else the ANSI code page)
  bool withDirectories = false;   // directory entries are created and counted
  int lastStatus = 0;             // libarchive status of the last header or data call
  bool overwrite = true;          // an existing file is replaced (else the entry is skipped)
  bool setTimes = true;           // written files get the entry's times
  bool appendSamePath = false;    // an entry with the previous entry's output path is appended
  FPath lastPath;                 // output path of the previous file entry
  // The file last written, held open so that it is continued by the first entry of the next
  // archive only while the name still leads to it (an inode held cannot be reused by another).
  int lastFileFd = -1;
  // The file entries written from the open archive, by their path below the output folder.
  ArchivePaths archivePaths;
  bool firstEntry = true;         // no file entry of the open archive was placed yet
  FString sourceName;             // the archive file or module named in diagnostics
  uint64_t count = 0;             // files written since the archive was opened
  uint64_t blockSize = 0x800000;  // most bytes handed to libarchive per pipe read
  platform::RingPipe* readPipe = nullptr;   // the pipe read end being read, or none
  int fileFd = -1;                          // the archive file being read, or -1
  PathFilter pathHook;                      // installed filter and renamer; empty by default
  // The run this extractor works for, or none: its stop request ends the entries after the one
  // being written (abandoning it when it needs more than RunControl::kFinishAfterStopBytes).
  const RunControl* run = nullptr;
  // Where entries not written are told (a run's collector), or none; `source` names the stored
  // module file they come from.
  RunItems* items = nullptr;
  FPath source;
  // Where the files written are recorded, and the backup's file they come from when `source`
  // is not it (a NEXT tar part, unpacked from its decrypted copy).
  ManifestTarget manifest;
  FPath storedSource;
  std::string
      lastWriteError;  // why the last WriteEntry wrote nothing; empty when it did, or stopped
  struct archive* archiveHandle = nullptr;  // the open archive, or none
  struct archive_entry* entry = nullptr;    // the current entry
  // Threads writing the entries ExtractEntries hands over: 1 writes each entry on the reading
  // thread; more hand them to a pool of that many writers (EntryPool), with the same results.
  unsigned writers = 1;

 private:
  struct HandlerInstance {};
  explicit ArchiveExtractor(HandlerInstance);
  // A new read handle with every format and filter.
  void NewReadHandle();
  // Where the data blocks of an entry go: written at their offsets, and the whole made as long
  // as the entry.
  struct DataTarget {
    std::function<bool(uint64_t offset, const char* data, size_t count)> writeAt;
    std::function<bool(uint64_t size)> extendTo;
  };
  // Copies the entry's data blocks into the target; false on a data or write error (with
  // libarchive's text in *readError when reading failed), and with *cut set when the entry's
  // holes reach further than its stored data allows (the data up to there stays written); false
  // with *abandoned set when a stop request leaves the entry unfinished.
  bool CopyEntryData(const DataTarget& target, bool* cut, bool* abandoned, std::string* readError);
  // The times a written entry gets as (accessed, modified) seconds; false when it carries none.
  bool EntryTimes(int64_t* accessed, int64_t* modified) const;
  // A pool of `writers` threads, started, for one archive (its writers keep folders open, as
  // OutputFolderScope does); none when one writer is asked for or no thread could be had.
  struct PoolDeleter {
    void operator()(EntryPool* pool) const;
  };
  std::unique_ptr<EntryPool, PoolDeleter> NewPool() const;
  // WriteEntry's work through the pool: the entry is placed now, handed to a writer, and its
  // outcome settled in archive order (count, items, the callback).
  void HandEntry(EntryPool& pool, const FPath& outputFolder, const FPath& relativePath,
                 const ResultCallback& callback);
  // Runs `effect` now, or in archive order after the entries pending in the pool.
  void InOrder(std::function<void()> effect);
  // Keeps `fd` (or nothing, for -1) as the last file, closing the one held before.
  void HoldLastFile(int fd);
  // Forgets the paths of the archive before.
  void BeginArchive() {
    archivePaths.Clear();
    firstEntry = true;
  }
  EntryPool* m_activePool = nullptr;  // while ExtractEntries hands entries to it
  // The last file entry handed to the pool in the open archive: its writer holds the file that
  // becomes the last file once the archive is done. None when no entry was handed.
  struct Handed {
    FileWriterThread* writer = nullptr;
    uint64_t ticket = 0;
  } m_lastHanded;
  // Tells the open ranged file that a writer failed to read it.
  void NoteRangedReadFailure();
  struct RangedDeleter {
    void operator()(RangedInput* input) const;
  };
  std::unique_ptr<RangedInput, RangedDeleter> m_ranged;
  // Gives each writer of the pool a reader of the ranged file of its own; false (and the
  // entries go on as from a stream) when one cannot be had.
  bool GiveWritersRangeReaders(EntryPool& pool) const;
  // Where the current entry's data lies in the ranged file's plaintext, when its writer is to
  // read it there (see OpenRanged), and from where on the writer tells the run's progress of it;
  // false when the reader hands it over as from a stream.
  bool RangedEntryData(uint64_t* at, uint64_t* size, uint64_t* toldFrom);
  // Says that the archive could not be read as tar at all (sourceName).
  void ReportUnreadable() const;
  // Tells `items` of an entry passed over by rule.
  void PassOver(const FPath& outputFolder, const FPath& relative, const char* reason);
  // libarchive's error text for the open archive ("(null)" when it has none).
  const char* ErrorText() const;
};

// Unpacks one tar file with a fresh extractor writing with `writers` threads; 0 when the path is
// empty, missing or not an archive. A run's stop request ends it as in ExtractEntries. Its files
// are recorded in `manifest` as coming from `storedFile`.
uint64_t ExtractTarFile(const FPath& tarFile, const FPath& outputFolder,
                        const RunControl* run = nullptr, RunItems* items = nullptr,
                        unsigned writers = 1, const ManifestTarget& manifest = {},
                        const FPath& storedFile = FPath());
