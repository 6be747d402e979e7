#include "extract/install_packages.h"

#include "base/diag.h"
#include "extract/output_file.h"
#include "extract/stored_file_copy.h"

ResourceRun CopyInstallPackages(const FPath& backupDir, const std::vector<std::string>& packages,
                                const FPath& outputFolder, const FPath& folder) {
  ResourceRun run;
  OutputFolderScope scope;
  for (const std::string& name : packages) {
    const FPath stored(backupDir.Text(), FPath::FromAnsi(name));
    const FPath out(folder.Text(), FPath::FromAnsi(name));
    if (CopyStoredFile(stored, outputFolder, out)) {
      ++run.written;
      continue;
    }
    DiagPrintf("file(%s) copy err. \n", stored.ToAnsi().c_str());
    run.notWritten.push_back(
        {ResourceItem::Kind::kFailed, out, stored, "could not be read or written"});
  }
  return run;
}
