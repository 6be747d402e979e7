// The `--manifest FILE` option of `extract`: refused inside the backup folder before anything is
// made, kept during the run, written once the run has ended.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_manifest.h"
#include "base/fpath.h"
#include "core/run_manifest.h"

namespace cli {

// A manifest path that is, or lies in, the backup folder is refused on standard error
// ("清单文件不能位于备份目录中！"); true when the run may go on.
bool ManifestPathAllowed(const std::optional<std::string>& manifestFile, const FPath& backupDir);

// The collector for the run when a manifest is asked for, else null.
std::shared_ptr<FileManifest> ManifestForRun(const std::optional<std::string>& manifestFile,
                                             const std::string& outputDir,
                                             const FPath& backupDir);

// Writes the manifest when there is one; a manifest that cannot be written is named on standard
// error (the message also in *failure when given) and turns a clean exit status into 3. Answers
// the exit status. The collector is then kept until the process exits (the command's last step).
int WriteManifestOfRun(const std::optional<std::string>& manifestFile,
                       const std::shared_ptr<FileManifest>& manifest,
                       const std::vector<ModuleItems>& items, bool stopped, int code,
                       std::string* failure = nullptr);

}  // namespace cli
