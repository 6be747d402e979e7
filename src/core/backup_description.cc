#include "core/backup_description.h"

#include <string>

#include "base/apple_double.h"
#include "base/fpath.h"
#include "core/module_locator.h"
#include "crypto/codecs.h"
#include "descriptors/descriptor_bytes.h"
#include "descriptors/json_file.h"
#include "extract/split_tar.h"
#include "platform/file_system.h"

namespace {

// Sizes from the descriptor's key material, for telling whether a check is carried.
constexpr size_t kMinPerBackupKeyDigits = 96;  // a wrapped key and its 16-byte tag
constexpr size_t kPwKeySaltDigits = 64;
constexpr size_t kCheckMsgDigits = 128;         // 32-byte expected value, 32-byte salt
constexpr size_t kNextWrapHeadBytes = 28;      // 12 unused bytes, 16-byte wrap IV
constexpr size_t kGcmTagBytes = 16;
// A plain manage.json larger than this is not read to count its files.
constexpr int64_t kMaxPlainListBytes = 64 << 20;

// A located path is the backup folder joined with more components; those components are the
// path a user sees beside the backup.
std::string RelativeToBackup(const FPath& backupDir, const FPath& path) {
  std::u16string base = backupDir.Text();
  if (!base.empty() && base.back() != u'/') base.push_back(u'/');
  const std::u16string& text = path.Text();
  if (text.size() > base.size() && text.compare(0, base.size(), base) == 0) {
    return FPath(text.substr(base.size())).ToUtf8();
  }
  return path.ToUtf8();
}

// The number of entries of manage.json when it is stored as plain JSON; nothing when it is
// encrypted (its first byte is then no JSON text) or unreadable.
std::optional<uint64_t> PlainListEntries(const FPath& folder) {
  FPath list = folder;
  list.Append("manage.json");
  const int64_t size = platform::FileSize(list.Native());
  if (size <= 0 || size > kMaxPlainListBytes) return std::nullopt;
  std::string bytes;
  if (!ReadDescriptorBytes(list, &bytes)) return std::nullopt;
  const size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || bytes[first] != '[') return std::nullopt;
  const Json::Value value = ParseJson(bytes.data(), bytes.size());
  if (!value.isArray()) return std::nullopt;
  return value.size();
}

StoredData Locate(const HuaweiBackupHandler& handler, const FString& name, bool twin) {
  StoredData data;
  bool isFolder = false;
  const FPath path = LocateModule(handler, name, twin, &isFolder);
  if (path.empty()) return data;
  data.path = RelativeToBackup(handler.m_backupDir, path);
  if (handler.m_generation == BackupGeneration::kNext) {
    data.kind = StoredData::Kind::NextFolder;
    data.listedFiles = PlainListEntries(path);
    data.storedBytes = platform::RegularFileBytesBelow(path.Native());
  } else if (isFolder) {
    data.kind = StoredData::Kind::PartsFolder;
    for (const std::string& part : platform::ListRegularFiles(path.Native())) {
      if (IsAppleDoubleName(part)) continue;
      ++data.parts;
      FPath file = path;
      file.Append(FPath::FromAnsi(part));
      const int64_t size = platform::FileSize(file.Native());
      if (size > 0) data.storedBytes += static_cast<uint64_t>(size);
    }
  } else {
    data.kind = StoredData::Kind::File;
    // A tar kept as numbered slices is stored in all of them.
    const std::vector<FPath> files =
        IsFirstSplitSlice(path) ? SplitSlices(path, false) : std::vector<FPath>{path};
    for (const FPath& file : files) {
      const int64_t size = platform::FileSize(file.Native());
      if (size > 0) data.storedBytes += static_cast<uint64_t>(size);
    }
  }
  return data;
}

}  // namespace

const char* KeyCaseName(BackupKeyCase keyCase) {
  switch (keyCase) {
    case BackupKeyCase::A: return "A";
    case BackupKeyCase::B: return "B";
    case BackupKeyCase::C: return "C";
    case BackupKeyCase::Next: return "NEXT";
  }
  return "?";
}

BackupDescription DescribeBackup(const HuaweiBackupHandler& handler) {
  BackupDescription d;
  d.generation = handler.m_generation;
  d.productBrand = handler.m_productBrand;
  d.productModel = handler.m_productModel;
  d.osVersion = handler.m_versionRelease;
  d.backupVersions = handler.m_backupVersions;
  d.encryptType = handler.m_encryptType;
  d.gcm = handler.m_encryptType == 1 || handler.m_encryptType == 2;

  const HuaweiBackupHandler::HWBACKUP_KEYINFO& keys = handler.m_keyInfo;
  if (handler.m_generation == BackupGeneration::kNext) {
    d.keyCase = BackupKeyCase::Next;
    d.wrappedKeyTag =
        Base64Decode(keys.backupKey).size() >= kNextWrapHeadBytes + kGcmTagBytes;
  } else {
    d.openSslMode = handler.m_encryptWithOpenSSL;
    if (!keys.perBackupKey.empty()) {
      d.keyCase = BackupKeyCase::A;
      d.wrappedKeyTag = keys.perBackupKey.size() >= kMinPerBackupKeyDigits &&
                        keys.pwKeySalt.size() == kPwKeySaltDigits &&
                        IsHexString(keys.perBackupKey);
    } else {
      d.keyCase = keys.encryptOpenSSL ? BackupKeyCase::B : BackupKeyCase::C;
    }
    d.checkMsg = keys.checkMsg.size() == kCheckMsgDigits && IsHexString(keys.checkMsg);
  }

  for (const auto& [name, module] : handler.m_modules) {
    ModuleDescription m;
    m.name = name;
    m.sourceTable = module.sourceTable;
    m.appName = module.appName;
    m.data = Locate(handler, name, false);
    if (handler.m_generation == BackupGeneration::kClassic) {
      StoredData twin = Locate(handler, name, true);
      if (twin.kind != StoredData::Kind::NotFound) m.twinData = std::move(twin);
    }
    d.modules.push_back(std::move(m));
  }
  return d;
}
