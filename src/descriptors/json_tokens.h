// The tokens of a JSON text as JsonCpp's reader cuts them, with the settings ParseJson uses
// (comments allowed, no single quotes, no special floats): where each token ends, not what it
// means. A walk over a document with these tokens finds the same values at the same places as
// the reader does.
#pragma once

#include <cstddef>
#include <string_view>

struct JsonToken {
  enum class Type {
    kObjectBegin,
    kObjectEnd,
    kArrayBegin,
    kArrayEnd,
    kString,
    kNumber,
    kLiteral,  // true, false, null
    kComma,
    kColon,
    kComment,
    kEnd,    // the end of the text, or a NUL byte where a token starts
    kError,  // anything the reader refuses
  };
  Type type = Type::kEnd;
  size_t start = 0;
  size_t end = 0;
};

// The token at `pos` of `text` after the white space the reader skips (space, tab, CR, LF).
JsonToken NextJsonToken(std::string_view text, size_t pos);

// Whether the reader always decodes this string or number token, so that no parse is needed to
// know it: a string without escapes, a number of digits with an optional leading minus.
bool JsonTokenAlwaysDecodes(std::string_view text, const JsonToken& token);
