// Texts of the command line. The system's texts live in the source as UTF-8 and reach the
// terminal in the ANSI code page (the character set of the process locale).
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Exit codes: 0 done, 1 the backup or the run failed, 2 the input was refused, 3 finished with
// problems (files whose check failed were written all the same).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// The run ended, but some modules or files were not written, or files were damaged.
inline constexpr int kExitProblems = 3;

// One line on standard error: the UTF-8 message in the ANSI code page, then a line break.
void PrintError(std::string_view utf8Message);
// The same for a message in the ANSI code page already.
void PrintAnsiError(std::string_view ansiMessage);
// The last message either of them printed (ANSI); empty when none was.
std::string LastErrorMessage();

// One line on standard output, written in the ANSI code page as given, flushed at once so it
// keeps its place among the core's diagnostics.
void PrintOutputLine(std::string_view ansiText);

}  // namespace cli
