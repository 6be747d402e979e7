#include "core/progress_meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/codepage.h"

namespace {

TEST(FormatByteSize, UnitsAndRounding) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0B"},
      {512, "512B"},
      {1023, "1023B"},
      {1024, "1KB"},
      {1029, "1KB"},     // 1.0049: both decimals 0, so cut at the point
      {1034, "1.01KB"},  // 1.0098
      {1126, "1.10KB"},  // a trailing 0 alone stays
      {1536, "1.50KB"},
      {1048575, "1024KB"},  // 1023.999 rounds up to 1024.00 and stays in KB
      {1048576, "1MB"},
      {1572864, "1.50MB"},
      {1073741823, "1024MB"},
      {1073741824, "1GB"},  // above 0x3FFFFFFF, like 1024 and 1048576 one unit down
      {1073741825, "1GB"},
      {1080000000, "1.01GB"},
      {1610612736, "1.50GB"},
      {18446744073709551615ull, "17179869184GB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
  }
}

// Pins the ANSI code page for one test.
struct PinCodePage {
  explicit PinCodePage(const char* charset) { PinAnsiCodePage(charset); }
  ~PinCodePage() { PinAnsiCodePage(""); }
};

struct Sample {
  bool ok;
  uint64_t tick;
  uint64_t written;
};

// The texts a meter shows over a run of samples, one entry per Tick ("" when it showed none).
std::vector<std::string> Shown(const std::vector<Sample>& samples) {
  size_t next = 0;
  ProgressMeter meter(platform::ProcessIoSource{
      [&](platform::ProcessIoCounters& counters) {
        const Sample& s = samples[next];
        if (!s.ok) return false;
        counters.readTransferCount = s.written * 2;
        counters.writeTransferCount = s.written;
        return true;
      },
      [&] { return samples[next].tick; }});
  std::vector<std::string> shown;
  for (next = 0; next < samples.size(); ++next) {
    std::string text;
    int calls = 0;
    meter.Tick([&](const std::string& t) {
      text = t;
      ++calls;
    });
    EXPECT_LE(calls, 1);
    EXPECT_TRUE(calls == 0 || !text.empty());
    shown.push_back(text);
  }
  return shown;
}

// "开始解压，请耐心等待(" in GBK.
const std::string kGbkPrefix =
    "\xBF\xAA\xCA\xBC\xBD\xE2\xD1\xB9\xA3\xAC\xC7\xEB\xC4\xCD\xD0\xC4\xB5\xC8\xB4\xFD(";

std::string Speed(const char* size) { return kGbkPrefix + size + "/s)..."; }

TEST(ProgressMeter, ShowsTheWriteSpeedFromTheSecondSampleOn) {
  PinCodePage gbk("GBK");
  const uint64_t GiB = 1ull << 30;
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    std::vector<std::string> shown;
  } cases[] = {
      {"the first sample is the baseline only", {{true, 1000, 1u << 30}}, {""}},
      {"speed per second", {{true, 1000, 0}, {true, 2000, 1572864}}, {"", Speed("1.50MB")}},
      {"each sample is the next baseline",
       {{true, 1000, 0}, {true, 2000, 1024}, {true, 3000, 1024}, {true, 4000, 4096}},
       {"", Speed("1KB"), "", Speed("3KB")}},
      {"nothing written changes nothing",
       {{true, 1000, 77}, {true, 2000, 77}, {true, 3000, 77}}, {"", "", ""}},
      {"bytes per second rounded down", {{true, 1000, 0}, {true, 1003, 1}}, {"", Speed("333B")}},
      {"a speed that rounds down to 0 is not shown", {{true, 1000, 0}, {true, 3000, 1}}, {"", ""}},
      {"a sample in the same millisecond is skipped",
       {{true, 1000, 0}, {true, 1000, 500}, {true, 1500, 1000}}, {"", "", Speed("1.95KB")}},
      {"a failed read changes nothing",
       {{false, 500, 0}, {true, 1000, 0}, {false, 2000, 9}, {true, 3000, 3000}},
       {"", "", "", Speed("1.46KB")}},
      {"gigabytes", {{true, 1000, 0}, {true, 1250, GiB}}, {"", Speed("4GB")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(c.samples), c.shown) << c.name;
  }
}

TEST(ProgressMeter, TextFollowsTheAnsiCodePage) {
  PinCodePage utf8("UTF-8");
  EXPECT_EQ(Shown({{true, 1000, 0}, {true, 2000, 1536}}),
            (std::vector<std::string>{"", "开始解压，请耐心等待(1.50KB/s)..."}));
}

}  // namespace
