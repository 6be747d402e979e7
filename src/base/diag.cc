#include "base/diag.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_diagMutex;
std::atomic<bool> g_toStandardError{false};
}  // namespace

void DiagToStandardError(bool toStandardError) { g_toStandardError = toStandardError; }

void DiagPrintf(const char* format, ...) {
  std::lock_guard<std::mutex> lock(g_diagMutex);
  va_list args;
  va_start(args, format);
  FILE* stream = g_toStandardError ? stderr : stdout;
  std::vfprintf(stream, format, args);
  va_end(args);
  std::fflush(stream);
}
