// The whole backup in one run: every entry of the app-type list, each extracted as its single
// run would extract it, into the same output folder. Entries run side by side, each worker with
// a handler of its own (a handler's key cache and run state are not shared between threads);
// their ends are reported in list order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/fpath.h"
#include "base/fstring.h"
#include "base/run_control.h"
#include "core/extraction_worker.h"
#include "core/huawei_backup_handler.h"

struct WholeBackupRequest {
  FPath backupDir;
  // The backup's handler with its descriptor loaded already (the one the entries were listed
  // from); the calling thread runs its entries with it instead of reading the descriptor again.
  // Its run settings are the whole run's afterwards and its secrets are forgotten at the end.
  // May be null: a handler is loaded from backupDir.
  std::shared_ptr<HuaweiBackupHandler> handler;
  std::vector<FString> entries;  // app-type entries (ANSI), in list order
  FString password;
  std::string outputFolder;      // as typed (ANSI); made and locked in beforeFirstWrite
  bool otgBackup = false;        // the backup was made to OTG storage
  unsigned parallelRuns = 0;     // 0: DefaultParallelRuns(writerThreads)
  // Writer threads of each entry's run (HuaweiBackupHandler::m_writerThreads): by default four:
  // with more than one a classic module file is read where it lies, which costs little memory,
  // and four beside each other's runs did better than two or three (docs/performance.md).
  unsigned writerThreads = 4;
  // Called once the password has passed its check, before any entry runs (the front end makes
  // the output folder there); false ends the run before anything is extracted.
  std::function<bool()> beforeFirstWrite;
  // Shared by every entry's run; after a stop request the runs under way end after their file
  // and no further entry starts. May be null.
  std::shared_ptr<RunControl> control;
  // Where every entry's run records the files it writes; may be null.
  std::shared_ptr<FileManifest> manifest;
};

// The end of one entry's run.
struct WholeBackupModule {
  FString entry;
  ExtractionOutcome outcome;
  std::string finalText;  // the run's final status text (ANSI), without its line break
};

struct WholeBackupResult {
  // The password did not fit (checked once, before anything was made): nothing was run.
  bool wrongPassword = false;
  // beforeFirstWrite refused: nothing was run.
  bool refused = false;
  // A stop was requested: `modules` holds the entries that ran, the later ones never started.
  bool stopped = false;
  std::vector<WholeBackupModule> modules;  // in list order
  uint64_t files = 0;                      // the total written
};

// A twin instance of a NEXT app: a module of its own, named "<app>_N", whose instance name is
// "<app>:N". The whole run asks once whether these are wanted.
bool IsNextTwinInstance(const HuaweiBackupHandler& handler, const FString& entry);

// Runs at once: one per (writerThreads + 1) cores (rounded up), a run's writers and its archive
// reader. Fewer run while the memory the entries under way may take would go beyond 256 MiB: a
// classic module file read where it lies by a pool of writers takes about 16 MiB with four
// writers, a module streamed through the whole run's 16 MiB ring about 28 MiB with one writer
// and 76 MiB with a pool.
unsigned DefaultParallelRuns(unsigned writerThreads);

// Runs every entry. The password is checked once, before anything is made (against the checks
// the backup carries, else by the key trial on the first module's first file); the entries then
// run side by side, an entry waiting for any earlier one that writes below the same folder. `onModuleEnd` is called in list order, each call as soon
// as that entry and all before it have ended, never for two entries at once.
WholeBackupResult RunWholeBackup(const WholeBackupRequest& request,
                                 const std::function<void(const WholeBackupModule&)>& onModuleEnd);
