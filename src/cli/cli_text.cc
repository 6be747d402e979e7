#include "cli/cli_text.h"

#include <cstdio>

#include "base/codepage.h"

namespace cli {

namespace {
std::string g_lastError;
}

void PrintError(std::string_view utf8Message) { PrintAnsiError(AnsiFromUtf8(utf8Message)); }

void PrintAnsiError(std::string_view ansiMessage) {
  g_lastError = std::string(ansiMessage);
  const std::string line = g_lastError + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string LastErrorMessage() { return g_lastError; }

void PrintOutputLine(std::string_view ansiText) {
  std::fwrite(ansiText.data(), 1, ansiText.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace cli
