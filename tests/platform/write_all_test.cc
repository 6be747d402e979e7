// Writing a buffer whole in pieces: every byte lands where it belongs, whatever the piece size,
// at an offset (the file position untouched) or at the file position.
#include "platform/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "forge/forge_crypto.h"
#include "forge/temp_dir.h"

namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WriteAll, EveryPieceLandsInPlace) {
  const std::string data = forge::PatternBytes(uint64_t{5}, 0, 300000);
  struct Case {
    off_t offset;  // -1: at the file position
    size_t maxPiece;
  } cases[] = {
      {-1, 0}, {-1, 64 << 10}, {-1, 7}, {0, 64 << 10}, {1000, 64 << 10}, {1000, 7},
      {1000, 1 << 20},
  };
  forge::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + ", pieces of " +
                 std::to_string(c.maxPiece));
    const auto path = dir / "out";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "head", 4), 4);
    ASSERT_TRUE(platform::WriteAll(fd, data.data(), data.size(), c.offset, c.maxPiece));
    // Writes at an offset leave the file position where it was.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR),
              c.offset < 0 ? static_cast<off_t>(4 + data.size()) : off_t{4});
    ::close(fd);
    std::string expected = "head";
    const size_t at = c.offset < 0 ? 4 : static_cast<size_t>(c.offset);
    if (expected.size() < at) expected.resize(at, '\0');
    expected.replace(at, std::string::npos, data);
    EXPECT_TRUE(ReadAll(path) == expected);
  }
}

}  // namespace
