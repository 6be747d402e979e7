// vantorix-cli info: what a backup folder's descriptor says, without decrypting anything and
// without a password.
#pragma once

#include <string>

namespace cli {

// Prints the description of the backup (texts, or one JSON document with `json`); answers the
// exit code.
int RunInfo(const std::string& backupDir, bool json);

}  // namespace cli
