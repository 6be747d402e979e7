// What decrypting a stored file found out about its integrity, and the tally of a run.
#pragma once

#include <cstdint>
#include <vector>

#include "base/fpath.h"

enum class FileCheck {
  kUnchecked,  // the file carries no check (CTR, stored in plain) or was not read to its end
  kVerified,   // its GCM tag matched every byte before it
  kDamaged,    // its GCM tag did not match, or the file is too short to hold one
};

// "verified", "damaged", "unchecked".
const char* FileCheckName(FileCheck check);

// The checks of the stored files one run decrypted (module files, parts, NEXT files and lists).
// Damaged files are named; the others are only counted, so the tally stays small.
struct FileCheckTally {
  uint64_t verified = 0;
  uint64_t damaged = 0;
  uint64_t unchecked = 0;
  std::vector<FPath> damagedFiles;  // the stored files, in the order they were decrypted

  void Add(FileCheck check, const FPath& storedFile);
  uint64_t Checked() const { return verified + damaged + unchecked; }
};
