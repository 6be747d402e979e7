#include "core/extraction_start.h"

#include <utility>

#include "base/codepage.h"
#include "core/app_type_list.h"
#include "core/password_gate.h"
#include "extract/output_paths.h"
#include "platform/file_system.h"

namespace {

PreparedExtraction Refused(StartRefusal refusal, const char* utf8Message) {
  PreparedExtraction prepared;
  prepared.refusal = refusal;
  prepared.message = AnsiFromUtf8(utf8Message);
  return prepared;
}

}  // namespace

PreparedExtraction PrepareExtraction(const ExtractionRequest& request) {
  if (!request.handler) return Refused(StartRefusal::kNoBackup, "请先打开备份目录！");
  if (request.password.empty()) return Refused(StartRefusal::kNoPassword, "密码不能为空！");
  request.handler->m_password = request.password;
  if (request.appType.empty()) return Refused(StartRefusal::kNoAppType, "类型未选择！");
  if (request.outputFolder.empty()) {
    return Refused(StartRefusal::kNoOutputFolder, "请选择导出目录！");
  }

  AppTypeChoice choice = ParseAppTypeEntry(request.appType);
  PreparedExtraction prepared;
  if (request.passwordBeforeFolder && !choice.resource) {
    HuaweiBackupHandler& handler = *request.handler;
    handler.m_iterationChoice = request.otgBackup ? kOtgKeyIterations : 0;
    handler.m_keyIterations = handler.m_iterationChoice;
    prepared.job.passwordGate = CheckPasswordBeforeRun(handler, choice.moduleName, choice.twin);
    if (prepared.job.passwordGate->verdict == PasswordGateVerdict::kWrongPassword) {
      handler.ForgetSecrets();
      return Refused(StartRefusal::kWrongPassword, "备份密码错误，解压终止！");
    }
  }
  const FPath outputFolder = RunOutputFolder(request.outputFolder);
  platform::CreateDirectories(outputFolder.Native());

  prepared.job.outputFolder = request.outputFolder;
  prepared.job.moduleName = std::move(choice.moduleName);
  prepared.job.twin = choice.twin;
  prepared.job.resource = choice.resource;
  prepared.job.handler = request.handler;
  return prepared;
}
