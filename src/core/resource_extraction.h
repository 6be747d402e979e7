// The resource entries of the app-type list ("K_资源文件"): a media kind K of a classic backup,
// written to OUTPUT/K/, and "安装包", the installation packages, copied to OUTPUT/安装包/.
#pragma once

#include "base/fpath.h"
#include "base/fstring.h"
#include "core/huawei_backup_handler.h"
#include "extract/resource_run.h"

// Whether the backup holds what the resource entry (its name without the suffix) names: a media
// kind whose folder holds files, installation packages, or, for any other name, the data of a
// module of that name (which is located only: nothing is extracted for it).
bool LocateResource(const HuaweiBackupHandler& handler, const FString& name);

// Writes the resource below the output folder. Listed media files are keyed from the backup
// secret of the password keys are derived from; when the password fails a check the backup
// carries (the wrap tag, checkMsg), listed files fail and the run counts a password failure.
ResourceRun ExtractResource(HuaweiBackupHandler& handler, const FString& name,
                            const FPath& outputFolder);
