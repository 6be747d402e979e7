// The two commands of vantorix-cli. Every folder is taken as the file system names it (the ANSI
// bytes given on the command line), never sanitised: a folder such as "backup 10:30" opens.
// Each answers the process's exit code (cli_text.h).
#pragma once

#include <optional>
#include <string>

namespace cli {

// Prints the app-type entries of the backup, one a line, as the dialog's list holds them; with
// `json` one document instead: {"entries": [...], "selected": the entry the dialog selects}.
int RunList(const std::string& backupDir, bool json = false);

struct ExtractOptions {
  bool verbose = false;  // also list the items passed over by rule
  std::string backupDir;
  std::string appType;  // an entry of the list, possibly with "_分身" or "_资源文件"
  std::string outputDir;
  bool otg = false;                         // an OTG backup: 10000 key iterations only
  std::optional<bool> twins;                // the answer to the twin question, when given
  std::optional<std::string> passwordFile;  // else VANTORIX_PASSWORD, else the terminal
  bool all = false;   // every entry of the list (extract_all_command.h)
  bool json = false;  // one JSON document on standard output instead of the texts
  bool noWait = false;  // another run into the output folder ends this one (exit 2) at once
  std::optional<std::string> manifest;  // the manifest file to write (manifest_file.h)
  // Writer threads (--jobs); 0: the default (one per core, at most 8; one per app type with
  // --all, whose app types run side by side).
  unsigned jobs = 0;
};

// What the dialog's extract button does for that entry, after its checks in its order. The last
// line on standard output is the run's final message.
int RunExtract(const ExtractOptions& options);

}  // namespace cli
