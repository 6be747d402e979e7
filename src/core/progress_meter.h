// The write-speed meter shown while an extraction runs. Each Tick samples the process's I/O
// counters; from the second sample on, when bytes were written since the last one, it replaces
// the status text with the start message and the speed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/process_io.h"

// "512B", "1KB", "1.50KB", "1024MB", "1GB": binary units, two decimals unless both are 0.
std::string FormatByteSize(uint64_t bytes);

class ProgressMeter {
 public:
  // Replaces the whole status text; the text is in the ANSI code page.
  using StatusText = std::function<void(const std::string&)>;

  explicit ProgressMeter(platform::ProcessIoSource source = platform::CurrentProcessIoSource());

  void Tick(const StatusText& replaceStatusText);

  uint64_t m_lastTick = 0;  // 0: no sample taken yet
  uint64_t m_lastReadBytes = 0;
  uint64_t m_lastWrittenBytes = 0;

 private:
  platform::ProcessIoSource m_source;
};
