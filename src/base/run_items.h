// What a run did not write as asked: every item it passed over by rule, could not write, or wrote
// under another name, with where it went (or would have gone), where it came from and why. One collector per run, filled from any thread
// (the worker, the archive reader, the NEXT file writer).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/fpath.h"

struct RunItem {
  enum class Kind {
    kPassedOver,  // left out by rule: links, devices, FIFOs, sockets, names that climb out with
                  // "..", listed files the backup lacks; the outcome stays what it is
    kFailed,      // should have been written and was not: the run ends with problems
    kRenamed,     // written and counted, but under another name: a different entry of the same
                  // archive had taken its path; `path` is where it went
  };
  Kind kind = Kind::kFailed;
  FPath path;          // where it would have been, below the output folder
  FPath moduleFile;    // the stored file of the backup it comes from
  std::string entry;   // its name in the archive or list, as stored there
  std::string reason;  // in the ANSI code page
  std::string linkTarget;  // for a link passed over: its target, as stored
};

class RunItems {
 public:
  // `outputFolder` is the run's output folder; paths below it are kept relative to it.
  explicit RunItems(FPath outputFolder = FPath()) : m_root(std::move(outputFolder)) {}
  RunItems(const RunItems&) = delete;
  RunItems& operator=(const RunItems&) = delete;

  void Add(RunItem::Kind kind, const FPath& path, const FPath& moduleFile, std::string entry,
           std::string reason, std::string linkTarget = std::string());
  std::vector<RunItem> Items() const;

 private:
  const FPath m_root;
  mutable std::mutex m_mutex;
  std::vector<RunItem> m_items;
};

// The system's text for an error number (strerror), in the ANSI code page.
std::string SystemErrorText(int error);
