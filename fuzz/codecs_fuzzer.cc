// The key-material decoders on arbitrary text, checked against the rules they promise and
// against OpenSSL's base64 decoder.
#include <openssl/evp.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/codecs.h"
#include "fuzz_support.h"

namespace {

// Taking unsigned char matters: std::isxdigit is undefined for negative values other than EOF,
// which a plain char of 0x80 or more could give.
bool IsHexDigit(unsigned char c) { return std::isxdigit(c) != 0; }

// The base64 characters the decoder takes, in the standard alphabet: those before the first byte
// that ends the text, without line feeds, with '-' and '_' as '+' and '/'.
std::string AcceptedBase64(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // The line feed and the two URL-style characters are dealt with before the test below, which
    // would otherwise end the text at them. '=' does end it: "QU\nI-=x" gives "QUI+".
    if (c == '\n') continue;
    if (c == '-') c = '+';
    if (c == '_') c = '/';
    if (!std::isalnum(c) && c != '+' && c != '/') break;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

void CheckBase64(std::string_view text) {
  const FString decoded = Base64Decode(text);
  // A bound from the raw length alone: four characters carry at most three bytes, and r left over
  // at most r - 1, so 7 characters allow 3 + 2 = 5.
  FUZZ_CHECK(decoded.size() <= text.size() / 4 * 3 + (text.size() % 4 ? text.size() % 4 - 1 : 0),
             "%zu bytes from %zu characters", decoded.size(), text.size());

  const std::string accepted = AcceptedBase64(text);
  // The exact length comes from the accepted characters. One left over holds six bits and yields
  // no byte; 10 accepted give 8 / 4 * 3 = 6, plus 1 for the remaining two.
  const size_t whole = accepted.size() / 4 * 4;
  const size_t rest = accepted.size() % 4;
  const size_t want = whole / 4 * 3 + (rest > 1 ? rest - 1 : 0);
  FUZZ_CHECK(decoded.size() == want, "%zu bytes from %zu accepted characters", decoded.size(),
             accepted.size());

  // OpenSSL decodes the whole quantums (padded with "A", which adds only zero bits, for the
  // left-over characters); the decoder must agree on every byte it gave.
  std::string quantums = accepted;
  if (rest != 0) quantums.append(4 - rest, 'A');
  // The extra byte keeps the buffer from being empty when no character was accepted.
  std::vector<unsigned char> reference(quantums.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(reference.data(),
                                reinterpret_cast<const unsigned char*>(quantums.data()),
                                static_cast<int>(quantums.size()));
  // OpenSSL counts the padding's bytes too: two left-over characters come back as three bytes
  // where the decoder gives one. Hence "at least" here, and only the decoder's length is compared
  // below.
  FUZZ_CHECK(n >= 0 && static_cast<size_t>(n) >= decoded.size(), "OpenSSL refused '%s'",
             fuzz::Printable(quantums.substr(0, 80)).c_str());
  FUZZ_CHECK(decoded.compare(0, decoded.size(), reinterpret_cast<const char*>(reference.data()),
                             decoded.size()) == 0,
             "bytes differ from OpenSSL's for '%s'",
             fuzz::Printable(accepted.substr(0, 80)).c_str());
}

void CheckHex(std::string_view text) {
  // Other characters are skipped and digits pair up across them, with an odd last one dropped:
  // "1g23" must decode to the single byte 0x12.
  std::string digits;
  for (unsigned char c : text) {
    if (IsHexDigit(c)) digits.push_back(static_cast<char>(c));
  }
  const FString decoded = HexDecode(text);
  FUZZ_CHECK(decoded.size() == digits.size() / 2, "%zu bytes from %zu digits", decoded.size(),
             digits.size());
  FUZZ_CHECK(decoded.size() <= text.size() / 2, "%zu bytes from %zu characters", decoded.size(),
             text.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    // The length check above keeps both digits within range, so std::stoul always has a number to
    // parse.
    const unsigned long byte = std::stoul(digits.substr(2 * i, 2), nullptr, 16);
    FUZZ_CHECK(static_cast<unsigned char>(decoded[i]) == byte, "byte %zu is %02X, not %02lX", i,
               static_cast<unsigned char>(decoded[i]), byte);
  }

  std::string inPlace(text);
  HexDecode(&inPlace);
  FUZZ_CHECK(inPlace == decoded, "the in-place form differs");

  // Stricter than HexDecode: one skipped character, or an empty text, makes the answer false.
  const bool allDigits = !text.empty() && digits.size() == text.size();
  FUZZ_CHECK(IsHexString(text) == allDigits, "IsHexString %d for %zu digits in %zu bytes",
             IsHexString(text), digits.size(), text.size());
}

void CheckUtf16(const uint8_t* data, size_t size) {
  // An odd last byte is left out: 5 bytes make 2 units.
  std::u16string wide(size / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) {
    wide[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);  // little-endian
  }
  const FString ansi = Utf16ToAnsi(wide.c_str());  // up to the first zero unit
  const std::u16string_view measured(wide.c_str());
  // Only pure ASCII has a result that can be stated without knowing the code page: one equal byte
  // per unit.
  bool ascii = true;
  for (char16_t c : measured) ascii = ascii && c < 0x80;
  if (ascii) {
    FUZZ_CHECK(ansi.size() == measured.size(), "ASCII text of %zu units gave %zu bytes",
               measured.size(), ansi.size());
    for (size_t i = 0; i < measured.size(); ++i) {
      FUZZ_CHECK(static_cast<char16_t>(ansi[i]) == measured[i], "unit %zu changed", i);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Must come before CheckUtf16, whose conversion depends on the code page.
  fuzz::PickAnsiCodePage(data, size);
  CheckBase64(text);
  CheckHex(text);
  CheckUtf16(data, size);
  return 0;
}
