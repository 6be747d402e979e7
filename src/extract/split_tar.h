// A module's tar stream stored as numbered slices: newer phones write a large app's data as
// M.tar.0, M.tar.1, ... (decimal suffixes from 0) in place of M.tar. Each slice is a module file
// of its own (encrypted on its own with the module's key and IV); their plaintexts, in numeric
// order (.10 after .9), are one tar stream.
#pragma once

#include <vector>

#include "base/fpath.h"

// The first slice of `tarFile` (tarFile + ".0") when it exists; else an empty path.
FPath FirstSplitSlice(const FPath& tarFile);

// Whether a module path is the first slice of a split tar: its name ends in ".tar.0" and the
// unsplit name (without ".0") does not exist.
bool IsFirstSplitSlice(const FPath& modulePath);

// The slices of the stream that starts at `first` (a ".0" file), in order: .0, .1, ... up to the
// first number that does not exist. When a higher number exists beyond that gap, the stream
// still ends at the gap and "split archive part missing(%s). \n" names the missing slice
// (unless `report` is false).
std::vector<FPath> SplitSlices(const FPath& first, bool report = true);
