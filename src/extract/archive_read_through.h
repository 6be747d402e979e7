// Reading an archive through without writing any of it: every header is read and every entry's
// data passes by unread (libarchive reads it past), so a stream is consumed to its end.
#pragma once

#include <cstdint>

#include "base/fpath.h"

namespace platform {
class RingPipe;
}

// The file entries of the archive arriving through the pipe's read end, which is closed after.
uint64_t ReadArchiveEntries(platform::RingPipe& pipe);
// The file entries of an archive file; 0 when it is none.
uint64_t ReadArchiveFileEntries(const FPath& archiveFile);
