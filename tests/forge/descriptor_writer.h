// Writes backup descriptors from plain structs: info.xml for classic backups and .info.json for
// HarmonyOS NEXT backups. The structs hold the texts exactly as the descriptor stores them (hex
// or base64 key material included); tests that need a damaged or unusual document render the
// rows or the JSON value, change them, and write the text themselves.
#pragma once

#include <json/json.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace forge {

// ---- info.xml ----

// <column name="name"><value type="text"/></column>
struct XmlColumn {
  std::string name;
  std::string type;  // "String", "Boolean" or "Integer"
  std::string text;
};

// <row table="table"> columns </row>
struct XmlRow {
  std::string table;
  std::vector<XmlColumn> columns;
};

inline constexpr const char* kModuleTable = "BackupFileModuleInfo";
inline constexpr const char* kSystemDataTable = "BackupFileModuleInfo_SystemData";
inline constexpr const char* kMediaTable = "BackupFileModuleInfo_Media";

struct InfoXmlModule {
  std::string name;
  std::string encMsgV3;    // 96 hexadecimal digits in a real backup
  std::string checkMsgV3;
  std::string table = kModuleTable;
};

struct InfoXml {
  std::string productBrand = "HUAWEI";
  std::string productModel = "ELS-AN00";
  std::string versionRelease = "12";
  bool isEncryptWithOpenSSL = true;  // HeaderInfo
  std::string perBackupKey;          // e_perbackupkey, hexadecimal
  std::string pwKeySalt;             // pwkey_salt, hexadecimal
  std::string encryptType = "0";     // encrypt_type, written as given
  bool encryptOpenSSL = true;        // encrypt_openssl
  std::string checkMsg;              // checkMsg, hexadecimal; the column is left out when empty
  std::vector<InfoXmlModule> modules;
  std::vector<XmlColumn> headerColumns;  // further HeaderInfo columns, after the first
};

// The rows in document order: phone info, header, type info, then the module rows.
std::vector<XmlRow> InfoXmlRows(const InfoXml& info);
// A whole document with the rows under the root element `root`; texts are escaped.
std::string RenderInfoXml(const std::vector<XmlRow>& rows, std::string_view root = "info.xml");
std::string RenderInfoXml(const InfoXml& info);
// Writes backupDir/info.xml and answers its path.
std::filesystem::path WriteInfoXml(const std::filesystem::path& backupDir, const InfoXml& info);

// ---- .info.json ----

struct InfoJsonModule {
  std::string moduleName;
  std::string encryptionSalt;  // base64
  std::string encryptionIv;    // base64
  std::string moduleType;      // module_type: the sub-folder of "files"
  // Written only when set.
  std::optional<std::string> appName;
  std::optional<std::string> bundleVersionName;
  std::optional<std::string> instanceName;  // module_name
  std::optional<int> appIndex;
};

struct InfoJson {
  std::string deviceModel = "ALN-AL00";
  std::string backupKey;   // base64
  std::string backupSalt;  // base64
  std::string backupIv;    // base64
  int encryptionType = 0;
  std::vector<InfoJsonModule> modules;
  Json::Value headerMembers;  // an object: further BackupFileHeaderInfo members
};

Json::Value InfoJsonValue(const InfoJson& info);
std::string RenderJson(const Json::Value& value);
// Writes backupDir/.info.json and answers its path.
std::filesystem::path WriteInfoJson(const std::filesystem::path& backupDir, const InfoJson& info);

// ---- plain files ----

// Writes the bytes as the whole file, creating missing parent folders. Throws on failure.
void WriteDescriptorFile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace forge
