// Files a Mac leaves behind: copying a backup through macOS onto a file system without extended
// attributes puts an AppleDouble file ("._" and the file's name) beside every file. They are
// never descriptors, modules, parts or listed files of a backup.
#pragma once

#include <string_view>

inline bool IsAppleDoubleName(std::string_view name) { return name.substr(0, 2) == "._"; }
