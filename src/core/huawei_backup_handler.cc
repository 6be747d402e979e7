#include "core/huawei_backup_handler.h"

#include <utility>

#include "extract/archive_extractor.h"

HuaweiBackupHandler::HuaweiBackupHandler(FPath backupDir)
    : m_backupDir(std::move(backupDir)),
      // Built in place: the extractor cannot be moved.
      m_archiveExtractor(new ArchiveExtractor(ArchiveExtractor::ForBackupHandler())) {}

HuaweiBackupHandler::~HuaweiBackupHandler() = default;

bool HuaweiBackupHandler::LoadDescriptor() {
  if (!m_modules.empty()) return true;

  FPath infoXml = m_backupDir;
  infoXml.Append("info.xml");
  if (!infoXml.empty() && infoXml.Exists()) {
    if (!ReadInfoXml(infoXml)) return false;
    m_generation = BackupGeneration::kClassic;
    return !m_modules.empty();
  }

  FPath infoJson = m_backupDir;
  infoJson.Append(".info.json");
  if (!ReadInfoJson(infoJson)) return false;
  m_generation = BackupGeneration::kNext;
  return !m_modules.empty();
}
