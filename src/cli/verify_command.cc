#include "base/codepage.h"
#include "cli/verify_command.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/fpath.h"
#include "base/fstring.h"
#include "cli/check_report.h"
#include "cli/cli_text.h"
#include "cli/password_input.h"
#include "core/app_type_list.h"
#include "core/backup_verifier.h"
#include "core/password_gate.h"
#include "platform/scratch_folder.h"

namespace cli {
namespace {

std::string SummaryLine(const FString& entry, const ModuleVerification& v) {
  char counts[200];
  std::snprintf(counts, sizeof counts,
                ": files checked %" PRIu64 ", verified %" PRIu64 ", damaged %" PRIu64
                ", unchecked %" PRIu64 ", unreadable %" PRIu64 ", entries read %" PRIu64,
                v.checks.Checked(), v.checks.verified, v.checks.damaged, v.checks.unchecked,
                v.unreadable, v.entriesRead);
  return entry + counts;
}

}  // namespace

int RunVerify(const VerifyOptions& options) {
  const FPath backupFolder = FPath::FromAnsi(options.backupDir);
  if (options.backupDir.empty() || !FolderHoldsDescriptor(backupFolder)) {
    PrintError("请选择包含info.xml或.info.json的备份目录！");
    return kExitUsage;
  }
  if (options.all == !options.appType.empty()) {
    PrintError("verify: name one APP_TYPE or give --all");
    return kExitUsage;
  }
  AppTypeList list = BuildAppTypeList(backupFolder);
  if (!list.message.empty()) {
    std::fprintf(stderr, "%s\n", list.message.c_str());
    return kExitFailed;
  }
  std::shared_ptr<HuaweiBackupHandler> handler = std::move(list.handler);

  std::vector<AppTypeChoice> modules;
  std::vector<FString> entries;
  for (const FString& entry : options.all ? list.entries : std::vector<FString>{options.appType}) {
    AppTypeChoice choice = ParseAppTypeEntry(entry);
    if (choice.resource) continue;
    modules.push_back(std::move(choice));
    entries.push_back(entry);
  }
  if (modules.empty()) {
    PrintOutputLine(AnsiFromUtf8("备份文件不存在，解压终止！"));
    return kExitFailed;
  }

  std::string password, error;
  if (!ObtainPassword(options.passwordFile, &password, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitUsage;
  }
  if (password.empty()) {
    PrintError("密码不能为空！");
    return kExitUsage;
  }
  handler->m_password = password;
  WipeSecret(password);
  handler->m_keyIterations = options.otg ? 10000 : 0;

  const PasswordGate gate =
      CheckPasswordBeforeRun(*handler, modules.front().moduleName, modules.front().twin);
  if (gate.verdict == PasswordGateVerdict::kWrongPassword) {
    handler->ForgetSecrets();
    PrintOutputLine(AnsiFromUtf8("备份密码错误，解压终止！"));
    return kExitFailed;
  }
  if (gate.checkOverruled) PrintCheckOverruled();

  platform::ScratchFolder scratch;
  if (!scratch.Create()) {
    handler->ForgetSecrets();
    PrintError("verify: no private scratch folder could be made");
    return kExitFailed;
  }
  bool missing = false, problems = false;
  FileCheckTally damaged;
  for (size_t i = 0; i < modules.size(); ++i) {
    const ModuleVerification v =
        VerifyModule(*handler, modules[i].moduleName, modules[i].twin, scratch.Path());
    if (!v.found) {
      missing = true;
      PrintOutputLine(entries[i] + AnsiFromUtf8(": 备份文件不存在"));
      continue;
    }
    PrintOutputLine(SummaryLine(entries[i], v));
    if (v.checks.damaged > 0 || v.unreadable > 0) problems = true;
    for (const FPath& file : v.checks.damagedFiles) damaged.Add(FileCheck::kDamaged, file);
  }
  handler->ForgetSecrets();
  if (damaged.damaged > 0) PrintDamagedFiles(damaged, backupFolder);
  if (missing && !options.all) return kExitFailed;
  return problems || missing ? kExitProblems : kExitOk;
}

}  // namespace cli
