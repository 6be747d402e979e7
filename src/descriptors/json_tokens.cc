#include "descriptors/json_tokens.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number's end: digits, then an optional fraction, then an optional exponent with its sign.
// The reader stops at the first character that does not fit, whatever it is.
size_t NumberEnd(std::string_view text, size_t pos) {
  const auto digits = [&](size_t p) {
    while (p < text.size() && IsDigit(text[p])) ++p;
    return p;
  };
  pos = digits(pos);
  if (pos < text.size() && text[pos] == '.') pos = digits(pos + 1);
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    pos = digits(pos);
  }
  return pos;
}

}  // namespace

JsonToken NextJsonToken(std::string_view text, size_t pos) {
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) {
    ++pos;
  }
  JsonToken token;
  token.start = pos;
  token.end = pos + 1;
  if (pos >= text.size()) {
    token.end = pos;
    return token;  // kEnd
  }
  using Type = JsonToken::Type;
  const size_t n = text.size();
  switch (text[pos]) {
    case '{': token.type = Type::kObjectBegin; break;
    case '}': token.type = Type::kObjectEnd; break;
    case '[': token.type = Type::kArrayBegin; break;
    case ']': token.type = Type::kArrayEnd; break;
    case ',': token.type = Type::kComma; break;
    case ':': token.type = Type::kColon; break;
    case '\0': token.type = Type::kEnd; break;
    case '"': {
      // A backslash takes the next character along, whatever it is; the string ends at the
      // first quote not so taken.
      size_t p = pos + 1;
      token.type = Type::kError;
      while (p < n) {
        const char c = text[p++];
        if (c == '\\') {
          if (p < n) ++p;
        } else if (c == '"') {
          token.type = Type::kString;
          break;
        }
      }
      token.end = p;
      break;
    }
    case '/': {
      token.type = Type::kError;
      if (pos + 1 >= n) break;
      if (text[pos + 1] == '*') {
        const size_t close = text.find("*/", pos + 2);
        if (close == std::string_view::npos) {
          token.end = n;
          break;
        }
        token.type = Type::kComment;
        token.end = close + 2;
      } else if (text[pos + 1] == '/') {
        // To the end of the line: LF, CR or CR LF.
        size_t p = pos + 2;
        while (p < n && text[p] != '\n' && text[p] != '\r') ++p;
        if (p < n && text[p] == '\r' && p + 1 < n && text[p + 1] == '\n') ++p;
        token.type = Type::kComment;
        token.end = p < n ? p + 1 : n;
      } else {
        token.end = pos + 2;
      }
      break;
    }
    case '-':
    case '+':
      // A sign before "I" starts an infinity, which these settings refuse.
      if (pos + 1 < n && text[pos + 1] == 'I') {
        token.type = Type::kError;
        token.end = pos + 2;
        break;
      }
      token.type = Type::kNumber;
      token.end = NumberEnd(text, pos + 1);
      break;
    case 't':
    case 'f':
    case 'n': {
      const std::string_view word = text[pos] == 't' ? "true" : text[pos] == 'f' ? "false" : "null";
      if (text.substr(pos, word.size()) == word) {
        token.type = Type::kLiteral;
        token.end = pos + word.size();
      } else {
        token.type = Type::kError;
      }
      break;
    }
    default:
      if (IsDigit(text[pos])) {
        token.type = Type::kNumber;
        token.end = NumberEnd(text, pos + 1);
      } else {
        token.type = Type::kError;
      }
      break;
  }
  return token;
}

bool JsonTokenAlwaysDecodes(std::string_view text, const JsonToken& token) {
  const std::string_view t = text.substr(token.start, token.end - token.start);
  if (token.type == JsonToken::Type::kString) {
    return t.find('\\') == std::string_view::npos;
  }
  if (token.type != JsonToken::Type::kNumber) return false;
  const size_t digits = t.size() > 0 && t[0] == '-' ? 1 : 0;
  if (t.size() <= digits) return false;
  for (size_t i = digits; i < t.size(); ++i) {
    if (!IsDigit(t[i])) return false;
  }
  return true;
}
