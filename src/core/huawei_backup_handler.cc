#include "core/huawei_backup_handler.h"

#include <string>
#include <utility>

#include "base/diag.h"
#include "extract/archive_extractor.h"
#include "extract/entry_pool.h"
#include "platform/backup_file.h"
#include "platform/process_secrets.h"

HuaweiBackupHandler::HuaweiBackupHandler(FPath backupDir)
    : m_backupDir(std::move(backupDir)),
      // Built in place: the extractor cannot be moved.
      m_archiveExtractor(new ArchiveExtractor(ArchiveExtractor::ForBackupHandler())),
      m_backupReads(std::make_shared<platform::BackupFolderRegistration>(
          m_backupDir.Native(), [](const std::filesystem::path& path) {
            DiagPrintf("file outside the backup folder(%s). \n", path.c_str());
          })) {
  m_writerThreads = DefaultWriterThreads();
  m_archiveExtractor->writers = m_writerThreads;
}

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
