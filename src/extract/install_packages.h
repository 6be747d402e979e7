// The apps' installation packages of a classic backup ("*.apk" files in the backup folder,
// stored as they are) copied to OUTPUT/<folder>/.
#pragma once

#include <string>
#include <vector>

#include "base/file_manifest.h"
#include "base/fpath.h"
#include "base/run_control.h"
#include "extract/resource_run.h"

// `packages` are names (system bytes) of files directly in `backupDir`; `folder` is the one
// component below the output folder that receives them. Each copy gets the last-write time of
// its stored file, and is recorded in `manifest`'s manifest when it has one.
ResourceRun CopyInstallPackages(const FPath& backupDir, const std::vector<std::string>& packages,
                                const FPath& outputFolder, const FPath& folder,
                                RunControl* control = nullptr, const ManifestTarget& manifest = {});
