// Names from a backup shown to the user: control bytes in them would act on the terminal
// (ESC sequences retitle the window, clear the screen, rewrite earlier lines) or break the
// one-line shape of a message, so they are shown escaped.
#pragma once

#include <string>
#include <string_view>

// The text with every byte below 0x20 except TAB, and 0x7F, written as \xHH (two lowercase hex
// digits). Other bytes, multi-byte characters included, are kept as they are.
std::string EscapeControlBytes(std::string_view text);
