// What copying a backup through a Mac leaves in it: an AppleDouble file ("._" and the name, a
// resource-fork and Finder-info header) beside every file and folder.
#pragma once

#include <filesystem>
#include <string>

namespace forge {

// The bytes of a small AppleDouble file (magic 0x00051607, version 2, one Finder-info entry).
std::string AppleDoubleBytes();

// Writes "._<name>" beside every file and folder below `root` (not beside `root` itself).
// Throws std::runtime_error when one cannot be written.
void AddAppleDoubleFiles(const std::filesystem::path& root);

}  // namespace forge
