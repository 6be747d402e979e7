#include "core/progress_meter.h"

#include <charconv>
#include <utility>

#include "base/codepage.h"

std::string FormatByteSize(uint64_t bytes) {
  if (bytes <= 1023) return std::to_string(bytes) + "B";
  const char* unit = "KB";
  double value = static_cast<double>(bytes) / 1024.0;
  if (bytes > 0x3FFFFFFFull) {
    unit = "GB";
    value = static_cast<double>(bytes) / 1073741824.0;
  } else if (bytes > 0xFFFFFull) {
    unit = "MB";
    value = static_cast<double>(bytes) / 1048576.0;
  }
  // Fixed two decimals, rounded as printf's "%.2f" but always with a '.', whatever the locale.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 2);
  std::string text(buf, result.ptr);
  const size_t point = text.size() - 3;
  if (text.compare(point, 3, ".00") == 0) text.resize(point);
  return text + unit;
}

ProgressMeter::ProgressMeter(platform::ProcessIoSource source) : m_source(std::move(source)) {}

void ProgressMeter::Tick(const StatusText& replaceStatusText) {
  platform::ProcessIoCounters counters;
  if (!m_source.readCounters(counters)) return;
  const uint64_t now = m_source.tickCount();
  if (m_lastTick == 0) {
    m_lastTick = now;
    m_lastReadBytes = counters.readTransferCount;
    m_lastWrittenBytes = counters.writeTransferCount;
    return;
  }
  // A second sample within the same millisecond has no time to divide by; the next one spans
  // both.
  if (now <= m_lastTick) return;
  const uint64_t speed =
      (counters.writeTransferCount - m_lastWrittenBytes) * 1000 / (now - m_lastTick);
  m_lastTick = now;
  m_lastReadBytes = counters.readTransferCount;
  m_lastWrittenBytes = counters.writeTransferCount;
  if (speed == 0) return;
  const std::string text = "开始解压，请耐心等待(" + FormatByteSize(speed) + "/s)...";
  replaceStatusText(AnsiFromUtf8(text));
}
