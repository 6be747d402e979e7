// The extraction worker: runs one ExtractionJob on its own thread, from locating the module to
// the final count, and talks to its front end only through the job's five operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/fpath.h"
#include "base/run_items.h"
#include "core/extraction_job.h"

// How a run ended, as a value for the front ends (the status text says the same in words).
struct ExtractionOutcome {
  enum class Kind {
    kCounted,        // the count message: files written
    kNotFound,       // the backup holds no data for the entry
    kWrongPassword,  // nothing written, and the password fitted no module file
    kStopped,        // stopped on request; files written counts the whole files kept
  };
  Kind kind = Kind::kNotFound;
  uint64_t files = 0;
  // The folder below the output folder that holds what the entry wrote (the module's folder),
  // for a front end to show; empty when the run wrote nowhere.
  FPath folder;
  // The checks of the stored files the run decrypted: a damaged file was written all the same.
  FileCheckTally checks;
  // The backup's password check did not fit, yet the key trial found the key.
  bool passwordCheckOverruled = false;
  // Everything the run did not write: passed over by rule, or failed. A failed item makes a
  // counted run one that ended with problems.
  std::vector<RunItem> items;
  size_t Count(RunItem::Kind kind) const;
};

// The stored bytes the job's run will read (its share of a progress bar), sizes only; 0 when
// the job names nothing of the handler's backup. The handler's descriptor is loaded.
uint64_t StoredBytesOfJob(HuaweiBackupHandler& handler, const ExtractionJob& job);

// Runs the job on the calling thread (the body of the worker thread).
ExtractionOutcome RunExtraction(ExtractionJob job);

// Starts RunExtraction on a new thread, which hands the outcome to `finished` (when given) on
// that thread once the run has ended, while the run still holds the output folder. The thread
// is handed over in `thread` when one is given, for the caller to join once the run has ended;
// else it is detached. When the thread cannot be started, answers false with a message in
// `error` (ANSI code page) and the start control is enabled again.
bool StartExtraction(ExtractionJob job, std::string* error,
                     std::function<void(const ExtractionOutcome&)> finished = nullptr,
                     std::thread* thread = nullptr);
