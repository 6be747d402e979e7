// Files of a backup that are stored as they are (not encrypted): copied into a chunk sink or to
// a file below the output folder, in pieces, so memory does not grow with their size.
#pragma once

#include <cstdint>

#include "base/file_manifest.h"
#include "base/fpath.h"
#include "crypto/chunk_sink.h"

// The bytes of the file into the sink, then the end mark. False when it is no regular file, it
// cannot be read, or the sink stops.
bool StreamStoredFile(const FPath& path, const ChunkSink& sink);

// Times to give a copy: seconds since 1970 and nanoseconds within the second.
struct CopyTimes {
  int64_t accessed = 0, accessedNsec = 0;
  int64_t modified = 0, modifiedNsec = 0;
};

// Copies the file to root/relative through the confined writer (OutputFile), replacing what is
// there, and gives a whole copy `times` when given. False when the copy is not whole; a partial
// copy is left as it is.
// The copy is recorded in `manifest`'s manifest, when it has one, as coming from `storedFile`
// (`path` when empty).
bool CopyStoredFile(const FPath& path, const FPath& root, const FPath& relative,
                    const CopyTimes* times = nullptr, const ManifestTarget& manifest = {},
                    const FPath& storedFile = FPath());
