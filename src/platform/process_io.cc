#include "platform/process_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

namespace platform {

namespace {

// The value of the line "<key>: <digits>", or false when there is no such line.
bool FindField(std::string_view text, std::string_view key, uint64_t& value) {
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
        line[key.size()] != ':') {
      continue;
    }
    std::string_view number = line.substr(key.size() + 1);
    while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
    const char* end = number.data() + number.size();
    auto [ptr, ec] = std::from_chars(number.data(), end, value);
    return ec == std::errc() && ptr != number.data() && ptr == end;
  }
  return false;
}

}  // namespace

bool ParseProcessIoText(std::string_view text, ProcessIoCounters& counters) {
  ProcessIoCounters parsed;
  if (!FindField(text, "rchar", parsed.readTransferCount) ||
      !FindField(text, "wchar", parsed.writeTransferCount)) {
    return false;
  }
  counters = parsed;
  return true;
}

bool GetProcessIoCounters(ProcessIoCounters& counters) {
  // Opened once and read again from its start each time: procfs makes the text afresh on every
  // read from offset 0, and a process made non-dumpable can no longer open its own io file
  // unless it runs as root.
  static const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The file is a few short lines; procfs hands it over in one read, but loop to be sure.
  char buf[512];
  size_t used = 0;
  bool ok = true;
  while (used < sizeof(buf)) {
    const ssize_t n = ::pread(fd, buf + used, sizeof(buf) - used, static_cast<off_t>(used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  return ok && ParseProcessIoText(std::string_view(buf, used), counters);
}

uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

ProcessIoSource CurrentProcessIoSource() {
  return ProcessIoSource{[](ProcessIoCounters& c) { return GetProcessIoCounters(c); },
                         [] { return GetTickCount64(); }};
}

}  // namespace platform
