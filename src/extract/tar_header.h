// Recognising the start of a tar archive from its first 512-byte block.
#pragma once

#include <string_view>

// The size of a tar header block, and of every block of a tar stream.
inline constexpr size_t kTarBlockSize = 512;

// True when `block` is at least one block long and its first block is a tar header: the
// checksum field (eight bytes at offset 148, octal) equals the sum of the block's bytes with
// that field taken as spaces, as unsigned or (as some old writers did) signed bytes. A zero
// block, the end-of-archive mark, is no header.
bool IsTarHeader(std::string_view block);
