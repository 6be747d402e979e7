#include "core/huawei_backup_handler.h"

#include <string>
#include <utility>

#include "core/stored_file.h"
#include "descriptors/descriptor_bytes.h"
#include "platform/process_secrets.h"

namespace {

// The descriptor opened inside the backup folder; empty when it lies outside or is far larger
// than any descriptor (said with its own path, before a byte is read).
FPath OpenDescriptor(const FPath& backupDir, const FPath& path, StoredFile& file) {
  const FPath readable = file.Open(backupDir, path);
  if (file.Size() > static_cast<int64_t>(kDescriptorMaxBytes)) {
    ReportFileTooLarge(path, kDescriptorMaxBytes);
    return FPath();
  }
  return readable;
}

}  // namespace

HuaweiBackupHandler::HuaweiBackupHandler(FPath backupDir) : m_backupDir(std::move(backupDir)) {}

HuaweiBackupHandler::~HuaweiBackupHandler() { ForgetSecrets(); }

void HuaweiBackupHandler::ForgetSecrets() {
  const auto wipe = [](std::string& secret) {
    platform::WipeBytes(secret.data(), secret.size());
    secret.clear();
  };
  wipe(m_password);
  // The maps hand out their values by key only.
  for (const auto& [name, unused] : m_moduleKeyPasswords) wipe(*m_moduleKeyPasswords.Find(name));
  for (const auto& [name, unused] : m_moduleKeys) {
    auto* key = m_moduleKeys.Find(name);
    wipe(std::get<0>(*key));
    wipe(std::get<1>(*key));
  }
  m_moduleKeyPasswords.Clear();
  m_moduleKeys.Clear();
}

bool HuaweiBackupHandler::LoadDescriptor() {
  if (!m_modules.empty()) return true;

  FPath infoXml = m_backupDir;
  infoXml.Append("info.xml");
  if (!infoXml.empty() && infoXml.Exists()) {
    StoredFile file;
    const FPath readable = OpenDescriptor(m_backupDir, infoXml, file);
    if (readable.empty() || !ReadInfoXml(readable)) return false;
    m_generation = 0;
    return !m_modules.empty();
  }

  FPath infoJson = m_backupDir;
  infoJson.Append(".info.json");
  StoredFile file;
  const FPath readable = OpenDescriptor(m_backupDir, infoJson, file);
  if (readable.empty() || !ReadInfoJson(readable)) return false;
  m_generation = 1;
  return !m_modules.empty();
}
