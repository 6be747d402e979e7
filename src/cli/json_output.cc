#include "cli/json_output.h"

#include <cstdio>
#include <string>

#include "base/codepage.h"
#include "core/app_type_list.h"

namespace cli {

std::string Utf8FromAnsi(std::string_view ansi) {
  return WideToMultiByte(CodePage::Utf8, MultiByteToWide(CodePage::Acp, ansi));
}

std::string CleanUtf8(std::string_view bytes) {
  return WideToMultiByte(CodePage::Utf8, MultiByteToWide(CodePage::Utf8, bytes));
}

namespace {
bool g_documentPrinted = false;
}

std::string EntryUtf8(const FString& entry) {
  const AppTypeChoice choice = ParseAppTypeEntry(entry);
  std::string text = CleanUtf8(choice.moduleName);
  if (choice.twin) text += "_分身";
  if (choice.resource) text += "_资源文件";
  return text;
}

const char* OutcomeName(ExtractionOutcome::Kind kind) {
  switch (kind) {
    case ExtractionOutcome::Kind::kCounted: return "counted";
    case ExtractionOutcome::Kind::kNotFound: return "not-found";
    case ExtractionOutcome::Kind::kWrongPassword: return "wrong-password";
    case ExtractionOutcome::Kind::kStopped: return "stopped";
  }
  return "?";
}

bool JsonDocumentPrinted() { return g_documentPrinted; }

void PrintJsonDocument(const Json::Value& document) {
  g_documentPrinted = true;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  // Chinese texts stay readable instead of becoming \u escapes.
  builder["emitUTF8"] = true;
  const std::string text = Json::writeString(builder, document) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintJsonError(std::string_view ansiMessage) {
  Json::Value document(Json::objectValue);
  document["error"] = Utf8FromAnsi(ansiMessage);
  PrintJsonDocument(document);
}

}  // namespace cli
