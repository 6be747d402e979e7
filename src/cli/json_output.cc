#include "cli/json_output.h"

#include <cstdio>
#include <string>

#include "base/codepage.h"

namespace cli {

std::string Utf8FromAnsi(std::string_view ansi) {
  return WideToMultiByte(CodePage::Utf8, MultiByteToWide(CodePage::Acp, ansi));
}

std::string CleanUtf8(std::string_view bytes) {
  return WideToMultiByte(CodePage::Utf8, MultiByteToWide(CodePage::Utf8, bytes));
}

void PrintJsonDocument(const Json::Value& document) {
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
