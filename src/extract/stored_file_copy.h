// A stored file of the backup written below the output folder as it is, streamed.
#pragma once

#include "base/file_manifest.h"
#include "base/fpath.h"

// Copies `input` (a regular file; a link is not followed) to root/relative through the confined
// writer (OutputFile) and gives it the input's last-write time. False when the input cannot be
// read or the output cannot be written whole. The copy is recorded in `manifest`'s manifest, when
// it has one.
bool CopyStoredFile(const FPath& input, const FPath& root, const FPath& relative,
                    const ManifestTarget& manifest);
