// vantorix-cli extract BACKUP_DIR --all OUTPUT_DIR: every entry of the app-type list in one run.
#pragma once

#include "cli/commands.h"

namespace cli {

// Checks the inputs as `extract` does, asks for the password once, then runs every entry (twin
// instances of NEXT apps after one answer to the twin question). Standard output: one line per
// entry as it ends, in list order ("ENTRY：" and the entry's final message), then the total as the
// count message; after an entry's line, standard error names its damaged files and the items it
// did not write as asked, as its single run does. With `json`, one document instead. Exit 0 when
// every entry ended with its count and every file was written, 1 for a wrong password (checked
// before anything is made), 3 when any entry did not, or a file failed or was damaged.
int RunExtractAll(const ExtractOptions& options);

}  // namespace cli
