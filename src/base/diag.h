// Diagnostics: single printf-style lines on standard output, flushed at once so that lines of
// the worker and of the archive reader thread never interleave mid-line. Texts passed in are
// expected in the ANSI code page (FPath::ToAnsi for paths). Control bytes in a text argument (%s,
// %c: a name from the backup) are printed escaped; the format's own line breaks stay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#if defined(__GNUC__)
#define VANTORIX_PRINTF_FORMAT(a, b) __attribute__((format(printf, a, b)))
#else
#define VANTORIX_PRINTF_FORMAT(a, b)
#endif

void DiagPrintf(const char* format, ...) VANTORIX_PRINTF_FORMAT(1, 2);

// A line of the system's own text (a message in the ANSI code page, with its line break),
// printed as it is.
void DiagText(std::string_view text);

// While one lives, the diagnostics of this thread go to standard error instead: the first
// `shown` lines as they are, the rest only counted, and a line saying how many were left out
// when it ends. For listing a backup, where every module without data would say so.
class DiagToStderrScope {
 public:
  explicit DiagToStderrScope(uint64_t shown);
  ~DiagToStderrScope();
  DiagToStderrScope(const DiagToStderrScope&) = delete;
  DiagToStderrScope& operator=(const DiagToStderrScope&) = delete;

 private:
  friend void DiagText(std::string_view text);
  uint64_t m_shown;
  uint64_t m_lines = 0;
  DiagToStderrScope* m_outer;
};

// While one lives, the diagnostics of this thread are kept in `text` instead of printed, so that
// work done on another thread can have its lines printed later, in the order the results are
// settled (DiagText on the settling thread).
class DiagCaptureScope {
 public:
  explicit DiagCaptureScope(std::string* text);
  ~DiagCaptureScope();
  DiagCaptureScope(const DiagCaptureScope&) = delete;
  DiagCaptureScope& operator=(const DiagCaptureScope&) = delete;

 private:
  std::string* m_outer;
};

// Sends the diagnostics to standard error from now on (true) or back to standard output: a
// command whose standard output carries a document of its own keeps them out of it.
void DiagToStandardError(bool toStandardError);
