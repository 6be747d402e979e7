#include "cli/items_report.h"

#include <string>

#include "base/codepage.h"
#include "base/printable.h"
#include "cli/cli_text.h"

namespace cli {

void PrintItemsNotWritten(const ExtractionOutcome& outcome, bool verbose) {
  constexpr size_t kShown = 20;
  const size_t failed = outcome.Count(RunItem::Kind::kFailed);
  const size_t passedOver = outcome.Count(RunItem::Kind::kPassedOver);
  size_t shown = 0;
  for (const RunItem& item : outcome.items) {
    if (item.kind != RunItem::Kind::kFailed) continue;
    if (shown++ == kShown) break;
    PrintAnsiError(AnsiFromUtf8("未能写入：") + EscapeControlBytes(item.path.ToAnsi()) + " (" +
                   item.reason + ")");
  }
  if (failed > kShown) {
    PrintAnsiError(AnsiFromUtf8("另有") + std::to_string(failed - kShown) +
                   AnsiFromUtf8("个文件未能写入。"));
  }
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
  constexpr size_t kShown = 20;
  const size_t renamed = outcome.Count(RunItem::Kind::kRenamed);
  size_t shown = 0;
  for (const RunItem& item : outcome.items) {
    if (item.kind != RunItem::Kind::kRenamed) continue;
    if (shown++ == kShown) break;
    PrintAnsiError(AnsiFromUtf8("改名写入：") + EscapeControlBytes(item.path.ToAnsi()) + " (" +
                   EscapeControlBytes(item.reason) + ")");
  }
  if (renamed > kShown) {
    PrintAnsiError(AnsiFromUtf8("另有") + std::to_string(renamed - kShown) +
                   AnsiFromUtf8("个文件改名写入。"));
  }
}

}  // namespace cli
