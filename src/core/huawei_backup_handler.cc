#include "core/huawei_backup_handler.h"

#include <utility>

HuaweiBackupHandler::HuaweiBackupHandler(FPath backupDir) : m_backupDir(std::move(backupDir)) {}

bool HuaweiBackupHandler::LoadDescriptor() {
  if (!m_modules.empty()) return true;

  FPath infoXml = m_backupDir;
  infoXml.Append("info.xml");
  if (!infoXml.empty() && infoXml.Exists()) {
    if (!ReadInfoXml(infoXml)) return false;
    m_generation = 0;
    return !m_modules.empty();
  }

  FPath infoJson = m_backupDir;
  infoJson.Append(".info.json");
  if (!ReadInfoJson(infoJson)) return false;
  m_generation = 1;
  return !m_modules.empty();
}
