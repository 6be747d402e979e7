// What the start of a run asks of the output folder before anything is written into it.
#pragma once

#include <filesystem>

namespace platform {

// The path with links resolved: its nearest existing ancestor made canonical, the components
// still to be made appended and normalised. Empty when not even that can be learnt.
std::filesystem::path ResolvedPath(const std::filesystem::path& path);

// True when `inner`, resolved, is `outer` resolved or lies below it.
bool IsSameOrBelow(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Whether a file can be created in the folder: a file without a name (O_TMPFILE), or where the
// file system has none, a named one removed at once. Answers 0, or the system's error number.
int ProbeFolderForFiles(const std::filesystem::path& folder);

}  // namespace platform
