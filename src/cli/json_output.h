// The --json form of the commands: one JSON document (UTF-8) on standard output instead of the
// texts, written with JsonCpp.
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

namespace cli {

// Text from the ANSI code page to UTF-8.
std::string Utf8FromAnsi(std::string_view ansi);
// Bytes that should be UTF-8 (descriptor texts, module names) as valid UTF-8: anything
// malformed becomes U+FFFD, so the document always parses.
std::string CleanUtf8(std::string_view bytes);

// Writes the document and a line break to standard output, flushed.
void PrintJsonDocument(const Json::Value& document);

// The document of a command refused before it had facts to give: {"error": text}. The text is
// given in the ANSI code page, as the command printed it on standard error.
void PrintJsonError(std::string_view ansiMessage);

}  // namespace cli
