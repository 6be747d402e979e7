// Telling a tar header block from the bytes in the middle of a tar stream.
#include "extract/tar_header.h"

#include <gtest/gtest.h>

#include <string>

#include "forge/tar_writer.h"

namespace {

using forge::TarEntry;
using forge::TarFormat;

std::string FirstBlock(TarFormat format, const std::string& name) {
  std::string tar;
  EXPECT_TRUE(forge::WriteTarToMemory(format, {TarEntry::File(name, std::string(600, 'd'))}, tar));
  return tar.substr(0, kTarBlockSize);
}

// A header whose checksum was written as the sum of signed bytes, as some old writers did.
std::string SignedSumHeader() {
  std::string block = FirstBlock(TarFormat::Ustar, "x");
  block[1] = '\xE9';  // a name byte above 0x7F
  int64_t sum = 0;
  for (size_t i = 0; i < kTarBlockSize; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<signed char>(block[i]);
  }
  char field[9];
  std::snprintf(field, sizeof field, "%06llo", static_cast<unsigned long long>(sum));
  block.replace(148, 8, std::string(field, 6) + std::string("\0 ", 2));
  return block;
}

TEST(TarHeader, HeadersAndOtherBlocks) {
  const std::string ustar = FirstBlock(TarFormat::Ustar, "files/a.txt");
  std::string flipped = ustar;
  flipped[10] ^= 0x01;
  std::string spacedChecksum = ustar;  // the field right-aligned behind spaces
  const std::string digits = ustar.substr(148, 6);
  spacedChecksum.replace(148, 8, "  " + digits);
  struct Case {
    const char* what;
    std::string block;
    bool header;
  } cases[] = {
      {"ustar", ustar, true},
      {"pax extended header", FirstBlock(TarFormat::Pax, std::string(120, 'n')), true},
      {"gnu long name", FirstBlock(TarFormat::GnuTar, std::string(120, 'n')), true},
      {"checksum behind spaces", spacedChecksum, true},
      {"signed checksum", SignedSumHeader(), true},
      {"one byte changed", flipped, false},
      {"end-of-archive block", std::string(kTarBlockSize, '\0'), false},
      {"file data", std::string(kTarBlockSize, 'd'), false},
      {"short of a block", ustar.substr(0, kTarBlockSize - 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTarHeader(c.block), c.header) << c.what;
  }
}

}  // namespace
