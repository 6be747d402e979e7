// One listed file of a HarmonyOS NEXT module done whole on a writer thread: the stored file
// opened (as every reader of backup data opens one), decrypted with the writer's own cipher
// context into the writer's own buffer (or read as it is stored), written through the confined
// writer and given its recorded times. Everything the run settles in list order — the count, the
// run items, the file's check, the messages — comes back in the outcome and is left to the
// thread that walks the list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/file_check.h"
#include "base/file_manifest.h"
#include "base/fpath.h"
#include "base/run_control.h"
#include "crypto/ciphers.h"
#include "crypto/file_decryptor.h"
#include "crypto/file_stream_decryptor.h"
#include "extract/file_writer_thread.h"
#include "extract/output_file.h"
#include "platform/backup_file.h"

// What one writer keeps from one listed file to the next: its cipher context (the key set up
// once) and its buffer. Used by one thread only: the writer's, or with a single writer the
// thread that hands its plaintext over.
class ListedFileWorker {
 public:
  // Files stored as they are (`encrypted` false) are copied; others are decrypted with the
  // module's cipher, key and IV.
  ListedFileWorker(bool encrypted, CipherId cipher, std::string_view key, std::string_view iv);
  // False when the cipher refused the key: no file can be decrypted by this worker.
  bool Ready() const { return m_ready; }

 private:
  friend class ListedFileJob;
  bool m_encrypted;
  bool m_ready = false;
  platform::BackupFolderReader m_reader;  // opens the stored files
  FileStreamDecryptor m_decryptor;
  std::vector<char> m_buffer;
  // The folder its last file went into, made already: a list names the files of one folder one
  // after another, they go to one writer, and nothing here removes a folder.
  FPath m_madeFolder;
};

// Makes the folder (and the folders on its way) as every output folder is made: below the run's
// output folder through no link, never in the backup folder.
bool MakeListedFileFolder(const FPath& folder);

// The times recorded for a file: seconds since 1970 and nanoseconds within them.
struct ListedFileTimes {
  bool set = false;
  int64_t accessed = 0, accessedNsec = 0;
  int64_t modified = 0, modifiedNsec = 0;
};

struct ListedFileOutcome {
  bool started = false;  // false: the run was asked to stop before the file was begun
  bool missing = false;  // the stored file is not there: nothing was done
  DecryptResult result = DecryptResult::kFailed;  // kDecrypted or kFailed
  bool onDisk = false;     // opened, written whole, its times set and closed without error
  bool abandoned = false;  // cut short by a stop request: what reached the disk is to be removed
  FileCheck check = FileCheck::kUnchecked;  // of a decrypted file
  bool sqliteHead = false;                  // its plaintext begins with SQLite's header
  std::string messages;                     // the diagnostics the job would have printed
};

class ListedFileJob;

// Where a job's plaintext goes, begun once the stored file is open.
class ListedFileOutput {
 public:
  virtual ~ListedFileOutput() = default;
  virtual void Begin(const ListedFileJob& job) = 0;
  virtual void Write(const char* data, size_t count) = 0;
  // The file is done (given the recorded times when `setTimes`): true when it is on the disk
  // whole, as far as this output knows.
  virtual bool End(const ListedFileJob& job, bool setTimes) = 0;
};

// Written on the job's thread through the confined writer (OutputFile).
class ListedFileWrite : public ListedFileOutput {
 public:
  void Begin(const ListedFileJob& job) override;
  void Write(const char* data, size_t count) override;
  bool End(const ListedFileJob& job, bool setTimes) override;

 private:
  OutputFile m_file;
  bool m_ok = false;
  uint64_t m_offset = 0;
};

// The plaintext handed to a writer thread, which writes the file in its turn (FileWriterThread::
// Begin, Write, End): whether it reached the disk is its ticket's Wait.
class ListedFileHandOver : public ListedFileOutput {
 public:
  explicit ListedFileHandOver(FileWriterThread* writer) : m_writer(writer) {}
  void Begin(const ListedFileJob& job) override;
  void Write(const char* data, size_t count) override;
  bool End(const ListedFileJob& job, bool setTimes) override;
  // The file's ticket on the writer; 0 when no file was begun.
  uint64_t Ticket() const { return m_ticket; }

 private:
  FileWriterThread* const m_writer;
  uint64_t m_ticket = 0;
};

class ListedFileJob {
 public:
  FPath input;           // the stored file
  FPath folder;          // the folder it goes into, made before it is begun
  FPath root, relative;  // where it goes: relative below root
  ListedFileTimes times;
  ManifestTarget manifest;
  RunControl* run = nullptr;

  // Does the job on the calling thread (a writer's, whose folder scope it uses), the plaintext
  // going to `output` (none: written here); true when the file was decrypted and is on the disk
  // whole as far as the output knows.
  bool Run(ListedFileWorker& worker, ListedFileOutcome* outcome,
           ListedFileOutput* output = nullptr) const;
};
