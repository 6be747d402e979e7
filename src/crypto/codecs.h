// Decoders for the key material of the descriptors: base64 (.info.json) and hexadecimal
// (info.xml), plus the UTF-16 to ANSI conversion a UTF-16 backupinfo.ini needs.
//
// All of them are lenient and never fail: text they cannot use is skipped or ends the decoding,
// and the caller learns what came out from the length of the result. Results are byte strings
// that may hold zero bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/fstring.h"

// Base64 with the standard alphabet; '-' and '_' are read as '+' and '/'. Line feeds are
// skipped; the first '=' or any other byte outside the alphabet ends the decoding. Two or three
// characters left over give one or two bytes, a single one gives none.
FString Base64Decode(std::string_view text);

// Pairs of hexadecimal digits (either case) become bytes; every other byte is skipped without
// breaking a pair, and an odd last digit is dropped.
FString HexDecode(std::string_view text);
// The same, replacing the contents of *text with the decoded bytes.
void HexDecode(std::string* text);

// True when the text is non-empty and every byte is a hexadecimal digit.
bool IsHexString(std::string_view text);

// Zero-terminated UTF-16 text to the ANSI code page; null or empty text gives an empty string.
// Characters the code page cannot hold are replaced as the code-page layer does.
FString Utf16ToAnsi(const char16_t* text);
