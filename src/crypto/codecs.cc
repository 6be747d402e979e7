#include "crypto/codecs.h"

#include <cstdint>
#include <utility>

#include "base/codepage.h"

namespace {

// Value of a base64 character, -1 for a line feed (skipped), -2 for a byte that ends the text.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  if (c == '\n') return -1;
  return -2;
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

FString Base64Decode(std::string_view text) {
  FString out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned v[4] = {0, 0, 0, 0};
  int n = 0;
  auto emit = [&out, &v](int count) {
    const char bytes[3] = {static_cast<char>((v[0] << 2 | v[1] >> 4) & 0xFF),
                           static_cast<char>((v[1] << 4 | v[2] >> 2) & 0xFF),
                           static_cast<char>((v[2] << 6 | v[3]) & 0xFF)};
    out.append(bytes, count);
  };
  for (unsigned char c : text) {
    const int value = Base64Value(c);  // '=' is outside the set and ends the text too
    if (value == -2) break;
    if (value == -1) continue;
    v[n++] = static_cast<unsigned>(value);
    if (n == 4) {
      emit(3);
      n = 0;
      v[0] = v[1] = v[2] = v[3] = 0;
    }
  }
  if (n > 1) {
    for (int i = n; i < 4; ++i) v[i] = 0;
    emit(n - 1);
  }
  return out;
}

FString HexDecode(std::string_view text) {
  FString out;
  out.reserve(text.size() / 2);
  unsigned value = 0;
  bool high = true;
  for (unsigned char c : text) {
    const int digit = HexValue(c);
    if (digit < 0) continue;
    value = (value << 4 | static_cast<unsigned>(digit)) & 0xFF;
    high = !high;
    if (high) {
      out.push_back(static_cast<char>(value));
      value = 0;
    }
  }
  return out;
}

void HexDecode(std::string* text) {
  FString decoded = HexDecode(std::string_view(*text));
  text->swap(decoded);
}

bool IsHexString(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (HexValue(c) < 0) return false;
  }
  return true;
}

FString Utf16ToAnsi(const char16_t* text) {
  if (text == nullptr) return {};
  std::u16string_view wide(text);  // up to the terminating zero
  if (wide.empty()) return {};
  return FString(WideToMultiByte(CodePage::Acp, wide));
}
