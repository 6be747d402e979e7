// The process's I/O transfer counters and a steady millisecond clock, the two things a speed
// meter samples. The counters come from /proc/self/io: rchar and wchar count every byte the
// process read or wrote through the kernel (files, pipes, terminals), across all its threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

struct ProcessIoCounters {
  uint64_t readTransferCount = 0;   // rchar
  uint64_t writeTransferCount = 0;  // wchar
};

// Takes rchar and wchar out of the text of a /proc/<pid>/io file. False when either is missing
// or is not a decimal number that fits 64 bits.
bool ParseProcessIoText(std::string_view text, ProcessIoCounters& counters);

// The counters of the calling process. False when /proc/self/io cannot be read or parsed.
bool GetProcessIoCounters(ProcessIoCounters& counters);

// Milliseconds on the steady clock (time since boot on Linux); never goes backwards.
uint64_t GetTickCount64();

// Where a meter takes its samples from; the current process by default, a test's own samples
// otherwise.
struct ProcessIoSource {
  std::function<bool(ProcessIoCounters&)> readCounters;
  std::function<uint64_t()> tickCount;
};

ProcessIoSource CurrentProcessIoSource();

}  // namespace platform
