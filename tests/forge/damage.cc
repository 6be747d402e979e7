/*
 * Changes the low bit of one byte, either in place in a file on disk or inside hexadecimal or
 * base64 text, which is decoded, altered and encoded again. The public functions all resolve the
 * offset through Position, so an empty input or an offset past either end throws.
 */
#include "forge/damage.h"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>

#include "forge/forge_crypto.h"

namespace forge {
namespace {

size_t Position(int64_t offset, uint64_t size) {
  const int64_t at = offset < 0 ? static_cast<int64_t>(size) + offset : offset;
  // With 10 bytes, -1 gives 9 and -10 gives 0, while -11 and 10 both throw.
  if (at < 0 || static_cast<uint64_t>(at) >= size) {
    throw std::runtime_error("forge: no byte at offset " + std::to_string(offset));
  }
  return static_cast<size_t>(at);
}

std::string FlipByte(std::string bytes, int64_t offset) {
  bytes[Position(offset, bytes.size())] ^= 0x01;
  return bytes;
}

std::string StrictBase64Decode(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0 || text.size() % 4 != 0) throw std::runtime_error("forge: not base64");
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t length = static_cast<size_t>(n);
  // QQ== decodes to n = 3, and its two '=' bring the length down to the one real byte.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --length;
  out.resize(length);
  return out;
}

}  // namespace

void FlipStoredByte(const std::filesystem::path& file, int64_t offset) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  if (!stream) throw std::runtime_error("forge: cannot open " + file.string());
  const size_t at = Position(offset, std::filesystem::file_size(file));
  char c = 0;
  stream.seekg(static_cast<std::streamoff>(at));
  stream.get(c);
  // The read moved the position on, and a stream going from reading to writing needs a seek
  // between.
  stream.seekp(static_cast<std::streamoff>(at));
  stream.put(static_cast<char>(c ^ 0x01));
  if (!stream.flush()) throw std::runtime_error("forge: cannot rewrite " + file.string());
}

std::string FlipHexByte(const std::string& hex, int64_t offset) {
  return HexEncode(FlipByte(Unhex(hex), offset));
}

std::string FlipBase64Byte(const std::string& base64, int64_t offset) {
  return Base64Encode(FlipByte(StrictBase64Decode(base64), offset));
}

}  // namespace forge
