#include "base/diag.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_diagMutex;
}

void DiagPrintf(const char* format, ...) {
  std::lock_guard<std::mutex> lock(g_diagMutex);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}
