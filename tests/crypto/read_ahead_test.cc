// ReadAhead: every byte asked for, in order, once, through its ring of pieces; the file then
// stands right after them (GcmFileCheck reads the tag there); a file shorter than asked for ends
// early.
#include "crypto/read_ahead.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "forge/forge_crypto.h"
#include "forge/temp_dir.h"

namespace {

TEST(ReadAhead, HandsOverTheBytesInOrderAndStopsWhereAsked) {
  forge::TempDir dir;
  // Past the four pieces of the ring, and no multiple of a piece.
  const std::string bytes = forge::PatternBytes(uint64_t{5}, 0, (9 << 20) + 12345);
  {
    std::ofstream out(dir / "file", std::ios::binary);
    out << bytes;
  }
  struct Case {
    int64_t asked;
    size_t got;  // bytes handed over
  } cases[] = {
      {0, 0},
      {1, 1},
      {(1 << 20) + 1, (1 << 20) + 1},
      {static_cast<int64_t>(bytes.size()) - 16, bytes.size() - 16},
      {static_cast<int64_t>(bytes.size()) + 1000, bytes.size()},  // the file ends first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    FILE* in = std::fopen((dir / "file").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::string seen;
    {
      ReadAhead pieces(in, c.asked);
      const unsigned char* data = nullptr;
      size_t count = 0;
      while (pieces.Next(&data, &count) && count > 0) {
        seen.append(reinterpret_cast<const char*>(data), count);
      }
      EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(seen.size(), c.got);
    EXPECT_TRUE(seen == bytes.substr(0, c.got));
    // What follows comes from where the bytes handed over end.
    char next[16];
    const size_t n = std::fread(next, 1, sizeof next, in);
    EXPECT_TRUE(std::string(next, n) == bytes.substr(c.got, sizeof next));
    std::fclose(in);
  }
}

}  // namespace
