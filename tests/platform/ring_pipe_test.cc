#include "platform/ring_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "forge/tar_writer.h"

namespace {

using platform::RingPipe;

// Fails the test instead of hanging it when a call that should return stays blocked.
template <typename T>
T Await(std::future<T>& f) {
  if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked call never returned";
    std::abort();
  }
  return f.get();
}

// Chunk sizes that wander over 1..max, the same for every run.
struct Sizes {
  explicit Sizes(size_t max, uint32_t seed) : max(max), state(seed) {}
  size_t Next() {
    state = state * 1103515245u + 12345u;
    return 1 + (state >> 8) % max;
  }
  size_t max;
  uint32_t state;
};

enum class ReadKind { Copy, Span, Mixed };

TEST(RingPipe, DeliversEveryByteInOrderOverManyWraps) {
  struct Case {
    size_t capacity;
    size_t maxWrite;
    size_t maxRead;
    ReadKind kind;
    uint64_t total;
  } cases[] = {
      {997, 3000, 500, ReadKind::Copy, 4 << 20},  // writes larger than the ring
      {4096, 7, 8192, ReadKind::Span, 1 << 20},   // many small writes, spans cut at the wrap
      {1 << 16, 1 << 18, 1 << 14, ReadKind::Mixed, 16 << 20},
      {1, 64, 64, ReadKind::Mixed, 1 << 14},  // a ring of a single byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " kind " << int(c.kind));
    RingPipe pipe(c.capacity);
    ASSERT_TRUE(pipe.WriteOpen());
    auto writer = std::async(std::launch::async, [&] {
      Sizes sizes(c.maxWrite, 7);
      std::vector<char> chunk(c.maxWrite);
      for (uint64_t done = 0; done < c.total;) {
        size_t n = std::min<uint64_t>(sizes.Next(), c.total - done);
        forge::FillPattern(1, done, chunk.data(), n);
        if (pipe.Write(chunk.data(), n) != static_cast<int64_t>(n)) return false;
        done += n;
      }
      pipe.CloseWrite();
      return true;
    });

    Sizes sizes(c.maxRead, 11);
    std::vector<char> buffer(c.maxRead), want(std::max(c.maxRead, c.capacity));
    uint64_t got = 0;
    bool intact = true;
    for (int turn = 0;; ++turn) {
      const bool span = c.kind == ReadKind::Span || (c.kind == ReadKind::Mixed && turn % 2);
      const size_t max = sizes.Next();
      const char* data = buffer.data();
      int64_t n = span ? pipe.ReadSpan(&data, max) : pipe.Read(buffer.data(), max);
      ASSERT_GE(n, 0);
      if (n == 0) break;
      ASSERT_LE(static_cast<size_t>(n), max);
      forge::FillPattern(1, got, want.data(), static_cast<size_t>(n));
      intact = intact && std::equal(data, data + n, want.data());
      got += static_cast<uint64_t>(n);
    }
    EXPECT_TRUE(Await(writer));
    EXPECT_TRUE(intact);
    EXPECT_EQ(got, c.total);
    EXPECT_EQ(pipe.Read(buffer.data(), 1), 0) << "end of data stays the end";
  }
}

TEST(RingPipe, ReadWaitsForDataAndForTheEndOfData) {
  RingPipe pipe(64);
  std::promise<void> reading, gotFirst;
  auto reader = std::async(std::launch::async, [&] {
    std::vector<std::string> got;
    char buf[8];
    reading.set_value();
    for (int i = 0; i < 3; ++i) {
      int64_t n = pipe.Read(buf, sizeof buf);
      got.push_back(n > 0 ? std::string(buf, static_cast<size_t>(n))
                          : "<" + std::to_string(n) + ">");
      if (i == 0) gotFirst.set_value();
    }
    return got;
  });
  // Each read starts on an empty pipe: it has to wait for the write, then for the close.
  reading.get_future().wait();
  ASSERT_EQ(pipe.Write("abc", 3), 3);
  gotFirst.get_future().wait();
  ASSERT_EQ(pipe.Write("def", 3), 3);
  pipe.CloseWrite();
  EXPECT_EQ(Await(reader), (std::vector<std::string>{"abc", "def", "<0>"}));
  EXPECT_EQ(pipe.Write("x", 1), -1) << "the write end is closed";
}

TEST(RingPipe, ClosingTheReadEndFailsWaitingAndLaterWrites) {
  RingPipe pipe(1000);
  std::string block(3000, 'w');
  auto writer =
      std::async(std::launch::async, [&] { return pipe.Write(block.data(), block.size()); });
  // Take exactly one ring's worth; the writer still has 2000 bytes and must be waiting for room.
  std::string taken;
  while (taken.size() < 1000) {
    char buf[256];
    int64_t n = pipe.Read(buf, std::min<size_t>(sizeof buf, 1000 - taken.size()));
    ASSERT_GT(n, 0);
    taken.append(buf, static_cast<size_t>(n));
  }
  pipe.CloseRead();
  EXPECT_EQ(Await(writer), -1);
  EXPECT_EQ(taken, std::string(1000, 'w'));
  EXPECT_EQ(pipe.Write("x", 1), -1);
  char c;
  EXPECT_EQ(pipe.Read(&c, 1), -1);
  const char* span = &c;
  EXPECT_EQ(pipe.ReadSpan(&span, 1), -1);
  EXPECT_FALSE(pipe.ReadOpen());
}

TEST(RingPipe, WriteEndClosedEndsDataAfterTheBufferedBytes) {
  RingPipe pipe(16);
  ASSERT_EQ(pipe.Write("0123456789", 10), 10);
  pipe.CloseWrite();
  EXPECT_EQ(pipe.Write("x", 1), -1);
  char buf[16];
  ASSERT_EQ(pipe.Read(buf, 4), 4);
  const char* span = nullptr;
  ASSERT_EQ(pipe.ReadSpan(&span, 16), 6);
  EXPECT_EQ(std::string(buf, 4) + std::string(span, 6), "0123456789");
  EXPECT_EQ(pipe.Read(buf, sizeof buf), 0);
  EXPECT_EQ(pipe.Read(buf, sizeof buf), 0);
}

TEST(RingPipe, ARingThatCouldNotBeMadeHasBothEndsClosed) {
  RingPipe pipe(0);
  EXPECT_FALSE(pipe.ReadOpen());
  EXPECT_FALSE(pipe.WriteOpen());
  EXPECT_EQ(pipe.Write("x", 1), -1);
}

}  // namespace
