// Damage for tests of the checks a backup carries: one byte of a stored file, or of key
// material as the descriptor writes it (hexadecimal or base64 text), changed in one bit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace forge {

// Flips the low bit of the byte at `offset` (counted from the end when negative: -1 is the
// last byte). Throws std::runtime_error when the file has no such byte or cannot be rewritten.
void FlipStoredByte(const std::filesystem::path& file, int64_t offset);

// The same for the bytes that hexadecimal or base64 text encodes; the text is re-encoded.
std::string FlipHexByte(const std::string& hex, int64_t offset);
std::string FlipBase64Byte(const std::string& base64, int64_t offset);

}  // namespace forge
