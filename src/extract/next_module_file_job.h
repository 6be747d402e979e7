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
#include "platform/backup_file.h"

// What one writer keeps from one listed file to the next: its cipher context (the key set up
// once) and its buffer. Used by that writer's thread only.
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

class ListedFileJob {
 public:
  FPath input;           // the stored file
  FPath folder;          // the folder it goes into, made before it is begun
  FPath root, relative;  // where it goes: relative below root
  ListedFileTimes times;
  ManifestTarget manifest;
  RunControl* run = nullptr;

  // Does the job on the calling thread (a writer's, whose folder scope it uses); true when the
  // file was decrypted and is on the disk whole.
  bool Run(ListedFileWorker& worker, ListedFileOutcome* outcome) const;
};
