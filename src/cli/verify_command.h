// vantorix-cli verify: reads and decrypts every stored file of one app type, or of every app
// type of the backup, and reports what the checks the backup carries found, writing nothing.
#pragma once

#include <optional>
#include <string>

namespace cli {

struct VerifyOptions {
  std::string backupDir;
  std::string appType;  // an entry of the list; empty with `all`
  bool all = false;     // every entry of the list (resource entries have nothing to verify)
  bool otg = false;     // 10000 key iterations only
  std::optional<std::string> passwordFile;  // else VANTORIX_PASSWORD, else the terminal
  bool json = false;  // one JSON document on standard output instead of the lines
};

// One line per module on standard output (files checked, verified, damaged, unchecked, entries
// read), the damaged files on standard error. Exit 0 when nothing was damaged or unreadable, 1
// for a wrong password or no such module, 2 for refused input, 3 otherwise.
int RunVerify(const VerifyOptions& options);

}  // namespace cli
