// Module names and module types from a descriptor end up as path components inside the backup
// folder (B/M.tar, B/files/T/M). A text that would climb out of its folder or split into several
// components must never get that far, so both descriptor readers drop such entries.
#pragma once

#include <string_view>

// True for ".", "..", and any text holding '/', '\' (a separator once paths are sanitised) or a
// zero byte (the system would cut the name there).
bool IsUnsafePathComponent(std::string_view text);
