// Reading an APK data container (an SQLite database of path rows and data chunks) through
// without writing a file: what a check of a backup does with one.
#pragma once

#include <cstdint>

#include "base/fpath.h"

// Opens the container read-only, refuses tables that are no plain tables, reads every path row
// and every data chunk, and answers how many files with a path have data. 0, with SQLite's
// message on standard output, when the container cannot be read.
uint64_t ReadContainerEntries(const FPath& dataPath);
