#include "core/extraction_start.h"

#include <cstring>
#include <utility>

#include "base/codepage.h"
#include "core/app_type_list.h"
#include "core/password_gate.h"
#include "extract/output_paths.h"
#include "platform/file_system.h"
#include "platform/output_folder_checks.h"

namespace {

PreparedExtraction Refused(StartRefusal refusal, const char* utf8Message) {
  PreparedExtraction prepared;
  prepared.refusal = refusal;
  prepared.message = AnsiFromUtf8(utf8Message);
  return prepared;
}

}  // namespace

PreparedExtraction CheckExtractionRequest(const ExtractionRequest& request) {
  if (!request.handler) return Refused(StartRefusal::kNoBackup, "请先打开备份目录！");
  if (request.password.empty()) return Refused(StartRefusal::kNoPassword, "密码不能为空！");
  request.handler->m_password = request.password;
  if (request.appType.empty()) return Refused(StartRefusal::kNoAppType, "类型未选择！");
  if (request.outputFolder.empty()) {
    return Refused(StartRefusal::kNoOutputFolder, "请选择导出目录！");
  }
  const FPath outputFolder = RunOutputFolder(request.outputFolder);
  // Writing into the backup would change the evidence it is; a backup inside the output folder
  // is fine, the writers never write into it.
  if (platform::IsSameOrBelow(outputFolder.Native(), request.handler->m_backupDir.Native())) {
    return Refused(StartRefusal::kOutputInsideBackup, "解压目录不能位于备份目录中！");
  }

  AppTypeChoice choice = ParseAppTypeEntry(request.appType);
  if (!ChoiceNamesModule(*request.handler, choice)) {
    return Refused(StartRefusal::kNotFound, "备份文件不存在，解压终止！");
  }
  PreparedExtraction checked;
  checked.job.outputFolder = request.outputFolder;
  checked.job.moduleName = std::move(choice.moduleName);
  checked.job.twin = choice.twin;
  checked.job.resource = choice.resource;
  checked.job.handler = request.handler;
  return checked;
}

PasswordGate CheckRequestPassword(const ExtractionRequest& request, const ExtractionJob& job) {
  HuaweiBackupHandler& handler = *job.handler;
  handler.m_iterationChoice = request.otgBackup ? kOtgKeyIterations : 0;
  handler.m_keyIterations = handler.m_iterationChoice;
  return CheckPasswordBeforeRun(handler, job.moduleName, job.twin);
}

PreparedExtraction FinishExtractionStart(const ExtractionRequest& request,
                                         PreparedExtraction checked) {
  if (checked.job.passwordGate &&
      checked.job.passwordGate->verdict == PasswordGateVerdict::kWrongPassword) {
    checked.job.handler->ForgetSecrets();
    return Refused(StartRefusal::kWrongPassword, "备份密码错误，解压终止！");
  }
  const FPath outputFolder = RunOutputFolder(request.outputFolder);
  platform::CreateDirectories(outputFolder.Native());
  if (const int error = platform::ProbeFolderForFiles(outputFolder.Native())) {
    PreparedExtraction refused;
    refused.refusal = StartRefusal::kOutputUnusable;
    refused.message = AnsiFromUtf8("无法写入解压目录：") + request.outputFolder +
                      AnsiFromUtf8("（") + std::strerror(error) + AnsiFromUtf8("）");
    return refused;
  }
  return checked;
}

PreparedExtraction PrepareExtraction(const ExtractionRequest& request) {
  PreparedExtraction prepared = CheckExtractionRequest(request);
  if (prepared.refusal != StartRefusal::kNone) return prepared;
  if (request.passwordBeforeFolder && !prepared.job.resource) {
    prepared.job.passwordGate = CheckRequestPassword(request, prepared.job);
  }
  return FinishExtractionStart(request, std::move(prepared));
}
