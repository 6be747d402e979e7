#include "base/file_check.h"

const char* FileCheckName(FileCheck check) {
  switch (check) {
    case FileCheck::kVerified: return "verified";
    case FileCheck::kDamaged: return "damaged";
    case FileCheck::kUnchecked: break;
  }
  return "unchecked";
}

void FileCheckTally::Add(FileCheck check, const FPath& storedFile) {
  switch (check) {
    case FileCheck::kVerified: ++verified; return;
    case FileCheck::kDamaged:
      ++damaged;
      damagedFiles.push_back(storedFile);
      return;
    case FileCheck::kUnchecked: ++unchecked; return;
  }
}
