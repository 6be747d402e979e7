#include "base/codepage.h"
#include "cli/check_report.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/cli_text.h"

namespace cli {
namespace {

constexpr size_t kMostListed = 20;

}  // namespace

FPath BelowBackup(const FPath& file, const FPath& backupFolder) {
  const std::u16string& text = file.Text();
  const std::u16string& root = backupFolder.Text();
  if (!root.empty() && text.size() > root.size() + 1 && text.compare(0, root.size(), root) == 0 &&
      text[root.size()] == u'/') {
    return FPath(text.substr(root.size() + 1));
  }
  return file;
}

void PrintDamagedFiles(const FileCheckTally& checks, const FPath& backupFolder) {
  const size_t listed = std::min(checks.damagedFiles.size(), kMostListed);
  for (size_t i = 0; i < listed; ++i) {
    std::fprintf(stderr, "%s%s\n", AnsiFromUtf8("校验失败（内容可能已损坏，仍已导出）：").c_str(),
                 BelowBackup(checks.damagedFiles[i], backupFolder).ToAnsi().c_str());
  }
  if (checks.damaged > listed) {
    std::fprintf(stderr, "%s%llu%s\n", AnsiFromUtf8("另有").c_str(),
                 static_cast<unsigned long long>(checks.damaged - listed),
                 AnsiFromUtf8("个文件校验失败。").c_str());
  }
  std::fflush(stderr);
}

void PrintCheckOverruled() {
  PrintError("备份的密码校验值不符，但密码能解开备份的文件：已继续。");
}

}  // namespace cli
