// One media kind of a classic backup written out below OUTPUT/<kind>/.
//
// Files named by a "Multimedia" list are AES-128-CTR over the whole file with the key of
// MediaFileKey and the list's "Iv" as the first counter block; they carry no check, so whatever
// they decrypt to is written, under the original path the list gives. Every other file of the
// kind's folder is decrypted like a module file of the kind's row (the decryption driver with
// the kind as module name: its key, its candidates and cache, its head test) and written under
// its path inside the folder. Each file written gets the last-write time of its stored file.
#pragma once

#include <string_view>

#include "base/fpath.h"
#include "base/fstring.h"
#include "core/huawei_backup_handler.h"
#include "extract/media_lists.h"
#include "extract/resource_run.h"

// Writes `kinds[index]`; `kinds` holds the backup's media kinds that have a folder, in the media
// table's order (lists in the backup folder may name files of several). `backupSecret` is what
// MediaFileKey is taken over; when it is empty, listed files fail.
ResourceRun ExtractMediaKind(HuaweiBackupHandler& handler,
                             const std::vector<MediaKindFolder>& kinds, size_t index,
                             const FPath& outputFolder, std::string_view backupSecret);
