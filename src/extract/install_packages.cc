#include "extract/install_packages.h"

#include "base/diag.h"
#include "extract/output_file.h"
#include "extract/stored_file_copy.h"
#include "platform/file_system.h"

ResourceRun CopyInstallPackages(const FPath& backupDir, const std::vector<std::string>& packages,
                                const FPath& outputFolder, const FPath& folder,
                                RunControl* control, const ManifestTarget& manifest) {
  ResourceRun run;
  OutputFolderScope scope;
  for (const std::string& name : packages) {
    if (control != nullptr && control->StopRequested()) break;
    const FPath stored(backupDir.Text(), FPath::FromAnsi(name));
    const int64_t size = platform::FileSize(stored.Native());
    StoredFileProgress progress(control, size > 0 ? static_cast<uint64_t>(size) : 0);
    const FPath out(folder.Text(), FPath::FromAnsi(name));
    if (CopyStoredFile(stored, outputFolder, out, manifest)) {
      ++run.written;
      continue;
    }
    DiagPrintf("file(%s) copy err. \n", stored.ToAnsi().c_str());
    run.notWritten.push_back(
        {ResourceItem::Kind::kFailed, out, stored, "could not be read or written"});
  }
  return run;
}
