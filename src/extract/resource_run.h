// What the extraction of one resource entry (a media kind, the installation packages) did: the
// files written and every file it did not write, with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/fpath.h"

struct ResourceItem {
  enum class Kind {
    kPassedOver,  // left out by rule: a listed path that would climb out of its folder
    kFailed,      // should have been written and was not
  };
  Kind kind = Kind::kFailed;
  FPath path;    // where it would have been, relative to the output folder
  FPath source;  // the stored file in the backup, or the list naming a file the backup lacks
  std::string reason;
};

struct ResourceRun {
  uint64_t written = 0;
  std::vector<ResourceItem> notWritten;
};
