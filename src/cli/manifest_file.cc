#include "cli/manifest_file.h"

#include "base/codepage.h"
#include "base/printable.h"
#include "cli/cli_text.h"
#include "extract/output_paths.h"

namespace cli {

bool ManifestPathAllowed(const std::optional<std::string>& manifestFile, const FPath& backupDir) {
  if (!manifestFile) return true;
  if (!ManifestInBackupFolder(FPath::FromAnsi(*manifestFile), backupDir)) return true;
  PrintError("清单文件不能位于备份目录中！");
  return false;
}

std::shared_ptr<FileManifest> ManifestForRun(const std::optional<std::string>& manifestFile,
                                             const std::string& outputDir,
                                             const FPath& backupDir) {
  if (!manifestFile) return nullptr;
  return std::make_shared<FileManifest>(RunOutputFolder(outputDir), backupDir);
}

namespace {

// The command ends once its manifest is written: the collector, with its record of every file
// of the run (tens of thousands of allocations), is left for the process's exit to take back
// rather than freed one record at a time. It stays reachable until then.
void LeaveToExit(const std::shared_ptr<FileManifest>& manifest) {
  static auto* const kept = new std::vector<std::shared_ptr<FileManifest>>;
  kept->push_back(manifest);
}

}  // namespace

int WriteManifestOfRun(const std::optional<std::string>& manifestFile,
                       const std::shared_ptr<FileManifest>& manifest,
                       const std::vector<ModuleItems>& items, bool stopped, int code,
                       std::string* failure) {
  if (!manifestFile || !manifest) return code;
  LeaveToExit(manifest);
  std::string error;
  if (WriteRunManifest(FPath::FromAnsi(*manifestFile), *manifest, items, stopped, &error)) {
    return code;
  }
  const std::string message = AnsiFromUtf8("无法写入清单文件：") +
                              EscapeControlBytes(*manifestFile) + AnsiFromUtf8("（") + error +
                              AnsiFromUtf8("）");
  PrintAnsiError(message);
  if (failure != nullptr) *failure = message;
  return code == kExitOk ? kExitProblems : code;
}

}  // namespace cli
