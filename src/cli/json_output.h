// The --json form of the commands: one JSON document (UTF-8) on standard output instead of the
// texts, written with JsonCpp.
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

#include "base/fstring.h"
#include "core/extraction_worker.h"

namespace cli {

// Text from the ANSI code page to UTF-8.
std::string Utf8FromAnsi(std::string_view ansi);
// Bytes that should be UTF-8 (descriptor texts, module names) as valid UTF-8: anything
// malformed becomes U+FFFD, so the document always parses.
std::string CleanUtf8(std::string_view bytes);

// An app-type entry (ANSI) as UTF-8: the module name as the descriptor gave it, and its
// suffix.
std::string EntryUtf8(const FString& entry);

// "counted", "not-found", "wrong-password" or "stopped".
const char* OutcomeName(ExtractionOutcome::Kind kind);

// Writes the document and a line break to standard output, flushed.
void PrintJsonDocument(const Json::Value& document);

// Whether PrintJsonDocument has written a document.
bool JsonDocumentPrinted();

// The document of a command refused before it had facts to give: {"error": text}. The text is
// given in the ANSI code page, as the command printed it on standard error.
void PrintJsonError(std::string_view ansiMessage);

}  // namespace cli
