/*
 * Judges whether a block opens a tar archive by parsing its stored checksum and comparing that
 * with the sum computed over the block.
 */
#include "extract/tar_header.h"

#include <cstdint>

namespace {

constexpr size_t kChecksumOffset = 148;
constexpr size_t kChecksumLength = 8;

}  // namespace

bool IsTarHeader(std::string_view block) {
  if (block.size() < kTarBlockSize) return false;
  // The field: optional leading spaces, octal digits, then a NUL or space (or nothing).
  size_t i = kChecksumOffset;
  const size_t end = kChecksumOffset + kChecksumLength;
  while (i < end && block[i] == ' ') ++i;
  int64_t stored = 0;
  size_t digits = 0;
  for (; i < end && block[i] >= '0' && block[i] <= '7'; ++i, ++digits) {
    stored = stored * 8 + (block[i] - '0');
  }
  // A zero block ends here, having no digit to read.
  if (digits == 0) return false;
  for (; i < end; ++i) {
    if (block[i] != ' ' && block[i] != '\0') return false;
  }

  int64_t unsignedSum = 0, signedSum = 0;
  for (size_t k = 0; k < kTarBlockSize; ++k) {
    const bool inField = k >= kChecksumOffset && k < end;
    // The writer summed with the field still blank, so its eight bytes count as spaces, 8 * 32 =
    // 256 in all.
    const char c = inField ? ' ' : block[k];
    unsignedSum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  return stored == unsignedSum || stored == signedSum;
}
