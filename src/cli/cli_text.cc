#include "cli/cli_text.h"

#include <cstdio>

#include "base/codepage.h"

namespace cli {

void PrintError(std::string_view utf8Message) {
  const std::string line = AnsiFromUtf8(utf8Message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void PrintOutputLine(std::string_view ansiText) {
  std::fwrite(ansiText.data(), 1, ansiText.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace cli
