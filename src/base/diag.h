// Diagnostics: single printf-style lines on standard output, flushed at once so that lines of
// the worker and of the archive reader thread never interleave mid-line. Texts passed in are
// expected in the ANSI code page (FPath::ToAnsi for paths).
#pragma once

#if defined(__GNUC__)
#define VANTORIX_PRINTF_FORMAT(a, b) __attribute__((format(printf, a, b)))
#else
#define VANTORIX_PRINTF_FORMAT(a, b)
#endif

void DiagPrintf(const char* format, ...) VANTORIX_PRINTF_FORMAT(1, 2);

// Sends the diagnostics to standard error from now on (true) or back to standard output: a
// command whose standard output carries a document of its own keeps them out of it.
void DiagToStandardError(bool toStandardError);
