#include "base/codepage.h"
#include "cli/info_command.h"

#include <json/json.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "base/diag.h"
#include "base/fpath.h"
#include "base/printable.h"
#include "cli/cli_text.h"
#include "cli/json_output.h"
#include "core/app_type_list.h"
#include "core/backup_description.h"
#include "core/huawei_backup_handler.h"

namespace cli {
namespace {

const char* GenerationName(BackupGeneration generation) {
  return generation == BackupGeneration::kNext ? "NEXT" : "classic";
}
const char* DescriptorName(BackupGeneration generation) {
  return generation == BackupGeneration::kNext ? ".info.json" : "info.xml";
}
const char* CipherName(bool gcm) { return gcm ? "AES-256-GCM" : "AES-256-CTR"; }

const char* KindName(StoredData::Kind kind) {
  switch (kind) {
    case StoredData::Kind::File: return "file";
    case StoredData::Kind::PartsFolder: return "parts-folder";
    case StoredData::Kind::NextFolder: return "next-folder";
    case StoredData::Kind::NotFound: break;
  }
  return "not-found";
}

std::string Number(uint64_t n) { return std::to_string(n); }

// ---- texts ----

// A descriptor text (UTF-8) in the terminal's code page, its control bytes escaped: it comes
// from the backup.
std::string Shown(const std::string& utf8) { return EscapeControlBytes(AnsiFromUtf8(utf8)); }

void Line(const std::string& label, const std::string& utf8Value) {
  PrintOutputLine(label + ": " + Shown(utf8Value));
}

std::string DataText(const StoredData& data) {
  switch (data.kind) {
    case StoredData::Kind::File:
      return "single file " + data.path;
    case StoredData::Kind::PartsFolder:
      return "parts folder " + data.path + " (" + Number(data.parts) +
             (data.parts == 1 ? " part)" : " parts)");
    case StoredData::Kind::NextFolder:
      return "NEXT folder " + data.path +
             (data.listedFiles ? " (" + Number(*data.listedFiles) + " listed files)"
                               : " (list encrypted)");
    case StoredData::Kind::NotFound: break;
  }
  return "not found";
}

void PrintData(const std::string& prefix, const StoredData& data) {
  Line("  " + prefix + "data", DataText(data));
  if (data.kind != StoredData::Kind::NotFound) {
    Line("  " + prefix + "stored size", Number(data.storedBytes) + " bytes");
  }
}

std::string CheckText(const BackupDescription& d) {
  std::string text;
  if (d.wrappedKeyTag) text = "wrapped-key tag";
  if (d.checkMsg) text += std::string(text.empty() ? "" : ", ") + "checkMsg";
  return text.empty() ? "none" : text;
}

void PrintTexts(const BackupDescription& d) {
  Line("generation", std::string(GenerationName(d.generation)) + " (" +
                         DescriptorName(d.generation) + ")");
  Line("phone brand", d.productBrand);
  Line("phone model", d.productModel);
  if (d.generation != BackupGeneration::kNext) Line("OS version", d.osVersion);
  for (const auto& [name, value] : d.backupVersions) Line("backup " + Shown(name), value);
  Line("encryption type", std::to_string(d.encryptType) + " (" + CipherName(d.gcm) + ")");
  std::string keyCase = KeyCaseName(d.keyCase);
  if (d.keyCase != BackupKeyCase::Next) {
    keyCase += d.openSslMode ? ", OpenSSL mode on" : ", OpenSSL mode off";
  }
  Line("key case", keyCase);
  Line("password check", CheckText(d));
  Line("modules", Number(d.modules.size()));
  for (const ModuleDescription& m : d.modules) {
    Line("module", m.name);
    Line("  table", m.sourceTable);
    if (!m.appName.empty()) Line("  app name", m.appName);
    PrintData("", m.data);
    if (m.twinData) PrintData("twin ", *m.twinData);
  }
}

// ---- JSON ----

Json::Value DataJson(const StoredData& data) {
  Json::Value v(Json::objectValue);
  v["kind"] = KindName(data.kind);
  if (data.kind == StoredData::Kind::NotFound) return v;
  v["path"] = CleanUtf8(data.path);
  v["storedSize"] = Json::UInt64(data.storedBytes);
  if (data.kind == StoredData::Kind::PartsFolder) v["parts"] = Json::UInt64(data.parts);
  if (data.listedFiles) v["listedFiles"] = Json::UInt64(*data.listedFiles);
  return v;
}

Json::Value DescriptionJson(const BackupDescription& d) {
  Json::Value v(Json::objectValue);
  v["generation"] = GenerationName(d.generation);
  v["descriptor"] = DescriptorName(d.generation);
  v["productBrand"] = CleanUtf8(d.productBrand);
  v["productModel"] = CleanUtf8(d.productModel);
  if (d.generation != BackupGeneration::kNext) v["osVersion"] = CleanUtf8(d.osVersion);
  Json::Value versions(Json::arrayValue);
  for (const auto& [name, value] : d.backupVersions) {
    Json::Value field(Json::objectValue);
    field["name"] = CleanUtf8(name);
    field["value"] = CleanUtf8(value);
    versions.append(field);
  }
  v["backupVersions"] = versions;
  v["encryptType"] = d.encryptType;
  v["cipher"] = CipherName(d.gcm);
  v["keyCase"] = KeyCaseName(d.keyCase);
  if (d.keyCase != BackupKeyCase::Next) v["openSslMode"] = d.openSslMode;
  Json::Value check(Json::objectValue);
  check["carried"] = d.wrappedKeyTag || d.checkMsg;
  check["wrappedKeyTag"] = d.wrappedKeyTag;
  if (d.generation != BackupGeneration::kNext) check["checkMsg"] = d.checkMsg;
  v["passwordCheck"] = check;
  Json::Value modules(Json::arrayValue);
  for (const ModuleDescription& m : d.modules) {
    Json::Value module(Json::objectValue);
    module["name"] = CleanUtf8(m.name);
    module["table"] = CleanUtf8(m.sourceTable);
    if (!m.appName.empty()) module["appName"] = CleanUtf8(m.appName);
    module["data"] = DataJson(m.data);
    if (m.twinData) module["twinData"] = DataJson(*m.twinData);
    modules.append(module);
  }
  v["modules"] = modules;
  return v;
}

int Refuse(const char* utf8Message, int code) {
  PrintError(utf8Message);
  return code;
}

}  // namespace

int RunInfo(const std::string& backupDir, bool json) {
  // Standard output carries the description alone; what the locator says goes to the other
  // stream.
  DiagToStandardError(true);
  const FPath folder = FPath::FromAnsi(backupDir);
  if (!FolderHoldsDescriptor(folder)) {
    return Refuse("请选择包含info.xml或.info.json的备份目录！", kExitUsage);
  }
  auto handler = std::make_unique<HuaweiBackupHandler>(folder);
  if (!handler->LoadDescriptor()) return Refuse("配置文件解析失败！", kExitFailed);

  const BackupDescription description = DescribeBackup(*handler);
  if (json) {
    PrintJsonDocument(DescriptionJson(description));
  } else {
    PrintTexts(description);
  }
  return kExitOk;
}

}  // namespace cli
