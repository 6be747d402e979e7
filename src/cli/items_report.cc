#include "cli/items_report.h"

#include <string>

#include "base/codepage.h"
#include "base/printable.h"
#include "cli/cli_text.h"

namespace cli {

namespace {

// The first 20 items of a kind, a line each (LABEL PATH (REASON)), then how many more there are
// ("另有N" + REST).
void PrintFirstItems(const ExtractionOutcome& outcome, RunItem::Kind kind, const char* label,
                     const char* rest) {
  constexpr size_t kShown = 20;
  size_t shown = 0;
  for (const RunItem& item : outcome.items) {
    if (item.kind != kind) continue;
    if (shown++ == kShown) break;
    PrintAnsiError(AnsiFromUtf8(label) + EscapeControlBytes(item.path.ToAnsi()) + " (" +
                   EscapeControlBytes(item.reason) + ")");
  }
  const size_t count = outcome.Count(kind);
  if (count > kShown) {
    PrintAnsiError(AnsiFromUtf8("另有") + std::to_string(count - kShown) + AnsiFromUtf8(rest));
  }
}

}  // namespace

void PrintItemsNotWritten(const ExtractionOutcome& outcome, bool verbose) {
  const size_t failed = outcome.Count(RunItem::Kind::kFailed);
  const size_t passedOver = outcome.Count(RunItem::Kind::kPassedOver);
  PrintFirstItems(outcome, RunItem::Kind::kFailed, "未能写入：", "个文件未能写入。");
  if (verbose) {
    for (const RunItem& item : outcome.items) {
      if (item.kind != RunItem::Kind::kPassedOver) continue;
      PrintAnsiError(AnsiFromUtf8("按规则跳过：") + EscapeControlBytes(item.path.ToAnsi()) + " (" +
                     item.reason + ")");
    }
  }
  if (failed > 0 || (verbose && passedOver > 0)) {
    PrintAnsiError(AnsiFromUtf8("按规则跳过") + std::to_string(passedOver) + AnsiFromUtf8("项。"));
  }
}

void PrintItemsRenamed(const ExtractionOutcome& outcome) {
  PrintFirstItems(outcome, RunItem::Kind::kRenamed, "改名写入：", "个文件改名写入。");
}

}  // namespace cli
