/*
 * Turns descriptor structs into info.xml or .info.json text and puts it on disk. Each format
 * passes through a form that callers can alter before rendering: a list of rows for XML, a
 * Json::Value for JSON. Key material is copied as given, neither decoded nor measured. Both
 * writers end in WriteDescriptorFile, which replaces an existing file.
 */
#include "forge/descriptor_writer.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace forge {

namespace {

// Works in a single pass over the input, so the '&' of an inserted entity is not escaped again:
// a<b&c becomes a&lt;b&amp;c.
std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

XmlColumn Str(const char* name, std::string text) { return {name, "String", std::move(text)}; }
XmlColumn Bool(const char* name, bool value) { return {name, "Boolean", value ? "true" : "false"}; }

}  // namespace

std::vector<XmlRow> InfoXmlRows(const InfoXml& info) {
  std::vector<XmlRow> rows;
  rows.push_back({"BackupFilePhoneInfo",
                  {Str("productBrand", info.productBrand), Str("productModel", info.productModel),
                   Str("versionRelease", info.versionRelease)}});
  rows.push_back({"HeaderInfo", {Bool("isEncryptWithOpenSSL", info.isEncryptWithOpenSSL)}});
  // rows.back() is the HeaderInfo row only until the next push_back, so this loop has to stay
  // here.
  for (const XmlColumn& c : info.headerColumns) rows.back().columns.push_back(c);
  rows.push_back({"BackupFilesTypeInfo",
                  {Str("e_perbackupkey", info.perBackupKey), Str("pwkey_salt", info.pwKeySalt),
                   {"encrypt_type", "Integer", info.encryptType},
                   Bool("encrypt_openssl", info.encryptOpenSSL)}});
  // Here rows.back() is the BackupFilesTypeInfo row, so this must come before the module rows are
  // added.
  if (!info.checkMsg.empty()) rows.back().columns.push_back(Str("checkMsg", info.checkMsg));
  for (const InfoXmlModule& m : info.modules) {
    rows.push_back({m.table,
                    {Str("name", m.name), Str("encMsgV3", m.encMsgV3),
                     Str("checkMsgV3", m.checkMsgV3)}});
  }
  return rows;
}

std::string RenderInfoXml(const std::vector<XmlRow>& rows, std::string_view root) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<";
  out += root;
  out += ">\n";
  for (const XmlRow& row : rows) {
    out += "  <row table=\"" + EscapeXml(row.table) + "\">\n";
    for (const XmlColumn& c : row.columns) {
      // The column type becomes the attribute's name, as in Integer="0", and is written unescaped
      // like the root name, so both must be valid XML names.
      out += "    <column name=\"" + EscapeXml(c.name) + "\"><value " + c.type + "=\"" +
             EscapeXml(c.text) + "\"/></column>\n";
    }
    out += "  </row>\n";
  }
  out += "</";
  out += root;
  out += ">\n";
  return out;
}

std::string RenderInfoXml(const InfoXml& info) { return RenderInfoXml(InfoXmlRows(info)); }

std::filesystem::path WriteInfoXml(const std::filesystem::path& backupDir, const InfoXml& info) {
  std::filesystem::path file = backupDir / "info.xml";
  WriteDescriptorFile(file, RenderInfoXml(info));
  return file;
}

Json::Value InfoJsonValue(const InfoJson& info) {
  Json::Value root(Json::objectValue);
  root["BackupFileHeaderInfo"]["deviceModel"] = info.deviceModel;
  // A default headerMembers is JSON null and is skipped. Members are set after deviceModel, so one
  // of that name replaces it.
  if (info.headerMembers.isObject()) {
    for (const std::string& name : info.headerMembers.getMemberNames()) {
      root["BackupFileHeaderInfo"][name] = info.headerMembers[name];
    }
  }
  Json::Value& types = root["BackupFileTypeInfo"];
  types["backupKey"] = info.backupKey;
  types["backupSalt"] = info.backupSalt;
  types["backupIv"] = info.backupIv;
  types["encryptionType"] = info.encryptionType;
  // Assigning an array first keeps the member in the document as an empty list when there are no
  // modules.
  Json::Value& modules = root["BackupFileModuleInfo"] = Json::Value(Json::arrayValue);
  for (const InfoJsonModule& m : info.modules) {
    Json::Value e(Json::objectValue);
    e["moduleName"] = m.moduleName;
    e["encryptionSalt"] = m.encryptionSalt;
    e["encryptionIv"] = m.encryptionIv;
    e["module_type"] = m.moduleType;
    // An unset optional leaves its key out, while one set to an empty string is still written.
    if (m.appName) e["appName"] = *m.appName;
    if (m.bundleVersionName) e["bundleVersionName"] = *m.bundleVersionName;
    if (m.instanceName) e["module_name"] = *m.instanceName;
    if (m.appIndex) e["appIndex"] = *m.appIndex;
    modules.append(std::move(e));
  }
  return root;
}

std::string RenderJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = " ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::filesystem::path WriteInfoJson(const std::filesystem::path& backupDir, const InfoJson& info) {
  std::filesystem::path file = backupDir / ".info.json";
  WriteDescriptorFile(file, RenderJson(InfoJsonValue(info)));
  return file;
}

void WriteDescriptorFile(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code ec;
  // The error code is not looked at: if the folder is missing afterwards, opening the file fails
  // and the check below throws.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error shows in the stream state before it is
  // tested.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace forge
