#include "base/diag.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/printable.h"

namespace {
std::mutex g_diagMutex;
thread_local DiagToStderrScope* t_stderrScope = nullptr;
thread_local std::string* t_capture = nullptr;
std::atomic<bool> g_toStandardError{false};

// One conversion of the format with its argument, by the C library. A text argument (%s) comes
// from a name of the backup: its control bytes are shown escaped.
void FormatOne(std::string& out, const std::string& directive, va_list& args) {
  char buf[128];
  const char conversion = directive.back();
  // The length modifier, between the flags and the conversion; none for most conversions (the
  // pointer must not be formed from npos).
  const size_t lengthAt = directive.find_first_of("hljztL");
  const std::string_view length =
      lengthAt == std::string::npos
          ? std::string_view()
          : std::string_view(directive).substr(lengthAt, directive.size() - 1 - lengthAt);
  std::string plain = directive.substr(0, directive.size() - 1 - length.size());
  std::vector<int> stars;
  for (char c : plain)
    if (c == '*') stars.push_back(va_arg(args, int));
  int n = 0;
  const auto emit = [&](auto value, const char* lengthText) {
    const std::string f = plain + lengthText + conversion;
    if (stars.size() == 2) {
      n = std::snprintf(buf, sizeof buf, f.c_str(), stars[0], stars[1], value);
    } else if (stars.size() == 1) {
      n = std::snprintf(buf, sizeof buf, f.c_str(), stars[0], value);
    } else {
      n = std::snprintf(buf, sizeof buf, f.c_str(), value);
    }
    if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
  };
  switch (conversion) {
    case 's': {
      const char* text = va_arg(args, const char*);
      const std::string shown = EscapeControlBytes(text != nullptr ? text : "(null)");
      const std::string f = plain + "s";
      int m = stars.size() == 2   ? std::snprintf(nullptr, 0, f.c_str(), stars[0], stars[1], shown.c_str())
              : stars.size() == 1 ? std::snprintf(nullptr, 0, f.c_str(), stars[0], shown.c_str())
                                  : std::snprintf(nullptr, 0, f.c_str(), shown.c_str());
      if (m <= 0) return;
      std::string piece(static_cast<size_t>(m), '\0');
      if (stars.size() == 2) {
        std::snprintf(piece.data(), piece.size() + 1, f.c_str(), stars[0], stars[1], shown.c_str());
      } else if (stars.size() == 1) {
        std::snprintf(piece.data(), piece.size() + 1, f.c_str(), stars[0], shown.c_str());
      } else {
        std::snprintf(piece.data(), piece.size() + 1, f.c_str(), shown.c_str());
      }
      out += piece;
      return;
    }
    case 'c':
      out += EscapeControlBytes(std::string(1, static_cast<char>(va_arg(args, int))));
      return;
    case 'p':
      emit(va_arg(args, void*), "");
      return;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      if (length == "L") {
        emit(va_arg(args, long double), "L");
      } else {
        emit(va_arg(args, double), "");
      }
      return;
    case 'd': case 'i':
      if (length == "ll" || length == "j") {
        emit(va_arg(args, long long), "ll");
      } else if (length == "l" || length == "z" || length == "t") {
        emit(va_arg(args, long), "l");
      } else {
        emit(va_arg(args, int), "");
      }
      return;
    default:  // o u x X
      if (length == "ll" || length == "j") {
        emit(va_arg(args, unsigned long long), "ll");
      } else if (length == "l" || length == "z" || length == "t") {
        emit(va_arg(args, unsigned long), "l");
      } else {
        emit(va_arg(args, unsigned int), "");
      }
      return;
  }
}

// The line as vprintf would print it, but with every text argument escaped.
std::string FormatLine(const char* format, va_list& args) {
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    if (p[1] == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    const char* end = p + 1;
    while (*end != '\0' && std::strchr("diouxXeEfFgGaAcsp", *end) == nullptr) ++end;
    if (*end == '\0') break;  // a cut conversion: nothing more to print
    const std::string directive(p, static_cast<size_t>(end - p + 1));
    FormatOne(out, directive, args);
    p = end;
  }
  return out;
}

}  // namespace

void DiagToStandardError(bool toStandardError) { g_toStandardError = toStandardError; }

void DiagPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string shown = FormatLine(format, args);
  va_end(args);
  DiagText(shown);
}

void DiagText(std::string_view shown) {
  if (t_capture != nullptr) {
    t_capture->append(shown);
    return;
  }
  std::FILE* stream = g_toStandardError ? stderr : stdout;
  if (DiagToStderrScope* scope = t_stderrScope) {
    if (scope->m_lines++ >= scope->m_shown) return;
    stream = stderr;
  }
  std::lock_guard<std::mutex> lock(g_diagMutex);
  std::fwrite(shown.data(), 1, shown.size(), stream);
  std::fflush(stream);
}

DiagToStderrScope::DiagToStderrScope(uint64_t shown) : m_shown(shown), m_outer(t_stderrScope) {
  t_stderrScope = this;
}

DiagToStderrScope::~DiagToStderrScope() {
  t_stderrScope = m_outer;
  if (m_lines <= m_shown) return;
  std::lock_guard<std::mutex> lock(g_diagMutex);
  std::fprintf(stderr, "(%" PRIu64 " more diagnostics not shown) \n", m_lines - m_shown);
  std::fflush(stderr);
}

DiagCaptureScope::DiagCaptureScope(std::string* text) : m_outer(t_capture) { t_capture = text; }

DiagCaptureScope::~DiagCaptureScope() { t_capture = m_outer; }
