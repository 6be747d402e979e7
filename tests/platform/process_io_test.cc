#include "platform/process_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "forge/temp_dir.h"

namespace {

TEST(ProcessIo, ParsesReadAndWriteCounts) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t rchar;
    uint64_t wchar;
  } cases[] = {
      {"rchar: 6976\nwchar: 12\nsyscr: 10\nsyscw: 1\nread_bytes: 0\nwrite_bytes: 4096\n", true,
       6976, 12},
      {"wchar: 5\nrchar: 7", true, 7, 5},  // order and a missing last line break do not matter
      {"rchar: 18446744073709551615\nwchar: 0\n", true, 18446744073709551615ull, 0},
      {"rchar: 18446744073709551616\nwchar: 0\n", false, 0, 0},  // does not fit
      {"rchar: 1\n", false, 0, 0},
      {"rchar: 1\nwchar:\n", false, 0, 0},
      {"rchar: 1\nwchar: 2x\n", false, 0, 0},
      {"rchar: 1\nwchar: -2\n", false, 0, 0},
      // write_bytes and a look-alike key are not wchar.
      {"rchar: 1\nwrite_bytes: 9\nxwchar: 3\n", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::ProcessIoCounters counters{111, 222};
    EXPECT_EQ(platform::ParseProcessIoText(c.text, counters), c.ok);
    if (c.ok) {
      EXPECT_EQ(counters.readTransferCount, c.rchar);
      EXPECT_EQ(counters.writeTransferCount, c.wchar);
    } else {
      EXPECT_EQ(counters.readTransferCount, 111u) << "left alone on failure";
      EXPECT_EQ(counters.writeTransferCount, 222u);
    }
  }
}

TEST(ProcessIo, CountsTheBytesThisProcessMoves) {
  forge::TempDir dir;
  const std::string file = (dir / "io.bin").string();
  const std::vector<char> block(1 << 20, 'v');
  platform::ProcessIoCounters before;
  ASSERT_TRUE(platform::GetProcessIoCounters(before));

  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  ASSERT_EQ(::write(out, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  ::close(out);
  platform::ProcessIoCounters written;
  ASSERT_TRUE(platform::GetProcessIoCounters(written));
  EXPECT_GE(written.writeTransferCount - before.writeTransferCount, block.size());

  std::vector<char> back(block.size());
  const int in = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  ASSERT_EQ(::read(in, back.data(), back.size()), static_cast<ssize_t>(back.size()));
  ::close(in);
  platform::ProcessIoCounters read;
  ASSERT_TRUE(platform::GetProcessIoCounters(read));
  EXPECT_GE(read.readTransferCount - written.readTransferCount, block.size());
  // Reading wrote nothing of that size.
  EXPECT_LT(read.writeTransferCount - written.writeTransferCount, block.size());
}

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

TEST(ProcessIo, TickCountIsTheMonotonicClockInMilliseconds) {
  const uint64_t low = MonotonicMs();
  const uint64_t tick = platform::GetTickCount64();
  const uint64_t high = MonotonicMs();
  EXPECT_GE(tick, low);
  EXPECT_LE(tick, high);

  const platform::ProcessIoSource source = platform::CurrentProcessIoSource();
  platform::ProcessIoCounters counters;
  EXPECT_TRUE(source.readCounters(counters));
  EXPECT_GE(source.tickCount(), high);
}

}  // namespace
