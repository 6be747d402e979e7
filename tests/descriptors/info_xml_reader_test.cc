#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/huawei_backup_handler.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

using forge::InfoXml;
using forge::InfoXmlModule;
using forge::XmlRow;

FPath P(const std::filesystem::path& p) { return FPath::FromAnsi(p.string()); }

const std::string kEnc(96, 'a');

class InfoXmlReaderTest : public ::testing::Test {
 protected:
  // Reads `text` as info.xml with a fresh handler.
  HuaweiBackupHandler& Read(const std::string& text, bool expected = true) {
    forge::WriteDescriptorFile(m_dir / "info.xml", text);
    m_handler = std::make_unique<HuaweiBackupHandler>(P(m_dir.path()));
    EXPECT_EQ(m_handler->ReadInfoXml(P(m_dir / "info.xml")), expected);
    return *m_handler;
  }
  HuaweiBackupHandler& Read(const InfoXml& info) { return Read(forge::RenderInfoXml(info)); }

  forge::TempDir m_dir;
  std::unique_ptr<HuaweiBackupHandler> m_handler;
};

TEST_F(InfoXmlReaderTest, ReadsPhoneFactsKeyMaterialAndModules) {
  InfoXml info;
  info.productBrand = "HONOR";
  info.productModel = "PCT-AL10";
  info.versionRelease = "10";
  info.isEncryptWithOpenSSL = true;
  info.perBackupKey = "00ff10";
  info.pwKeySalt = "a1b2";
  info.encryptType = "1";
  info.encryptOpenSSL = true;
  info.checkMsg = "c0ffee";
  info.modules = {
      {"com.tencent.mm", kEnc, "c1"},
      {"\xE5\xBE\xAE\xE4\xBF\xA1&<co>", "e2", "c2", forge::kSystemDataTable},
      {"photo", "e3", "", forge::kMediaTable},
  };
  HuaweiBackupHandler& h = Read(info);

  EXPECT_EQ(h.m_productBrand, "HONOR");
  EXPECT_EQ(h.m_productModel, "PCT-AL10");
  EXPECT_EQ(h.m_versionRelease, "10");
  EXPECT_TRUE(h.m_encryptWithOpenSSL);
  EXPECT_EQ(h.m_keyInfo.perBackupKey, "00ff10");
  EXPECT_EQ(h.m_keyInfo.pwKeySalt, "a1b2");
  EXPECT_EQ(h.m_encryptType, 1);
  EXPECT_TRUE(h.m_keyInfo.encryptOpenSSL);
  EXPECT_EQ(h.m_keyInfo.checkMsg, "c0ffee");
  EXPECT_EQ(h.m_keyInfo.backupKey, "");
  EXPECT_EQ(h.m_generation, BackupGeneration::kUnknown);  // the generation is the loader's business

  ASSERT_EQ(h.m_modules.size(), 3u);
  const auto mm = h.FindModule("com.tencent.mm");
  ASSERT_NE(mm, nullptr);
  EXPECT_EQ(mm->name, "com.tencent.mm");
  EXPECT_EQ(mm->encMsgV3, kEnc);
  EXPECT_EQ(mm->checkMsgV3, "c1");
  for (const FString* other : {&mm->appName, &mm->bundleVersionName, &mm->moduleType,
                               &mm->instanceName, &mm->encryptionSalt, &mm->encryptionIv}) {
    EXPECT_EQ(*other, "");
  }
  const auto escaped = h.FindModule("\xE5\xBE\xAE\xE4\xBF\xA1&<co>");
  ASSERT_NE(escaped, nullptr);
  EXPECT_EQ(escaped->encMsgV3, "e2");
  ASSERT_NE(h.FindModule("photo"), nullptr);
  for (const auto& [key, module] : h.m_modules) EXPECT_EQ(key, module.name);
}

// What `info` shows beyond the key rules: HeaderInfo columns that name a version (whatever the
// case, under the type attribute the value carries), the table each module came from (the
// earlier table keeps a name two tables hold), and the checkMsg text.
TEST_F(InfoXmlReaderTest, VersionColumnsModuleTablesAndCheckMsg) {
  InfoXml info;
  info.headerColumns = {{"version", "String", "3.0"},
                        {"BackupVersion", "Integer", "12"},
                        {"other", "String", "x"},
                        {"appVersionFlag", "Boolean", "true"},
                        {"VERSION_NAME", "Text", "under no known type"}};
  info.modules = {{"com.a", kEnc, ""},
                  {"com.a", kEnc, "", forge::kSystemDataTable},
                  {"contacts", kEnc, "", forge::kSystemDataTable},
                  {"photo", kEnc, "", forge::kMediaTable}};
  std::vector<XmlRow> rows = forge::InfoXmlRows(info);
  for (XmlRow& row : rows) {
    if (row.table == "BackupFilesTypeInfo") row.columns.push_back({"checkMsg", "String", "c0ffee"});
  }
  HuaweiBackupHandler& h = Read(forge::RenderInfoXml(rows));

  const std::vector<std::pair<FString, FString>> expected = {
      {"version", "3.0"}, {"BackupVersion", "12"}, {"appVersionFlag", "true"}};
  EXPECT_EQ(h.m_backupVersions, expected);
  EXPECT_EQ(h.m_keyInfo.checkMsg, "c0ffee");
  const std::vector<std::pair<const char*, const char*>> tables = {
      {"com.a", "BackupFileModuleInfo"},
      {"contacts", "BackupFileModuleInfo_SystemData"},
      {"photo", "BackupFileModuleInfo_Media"}};
  for (const auto& [name, table] : tables) {
    ASSERT_NE(h.FindModule(name), nullptr) << name;
    EXPECT_EQ(h.FindModule(name)->sourceTable, table) << name;
  }
}

TEST_F(InfoXmlReaderTest, EncryptTypeIsReadAsLeadingDecimal) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"2", 2},
      {"2abc", 2},
      {"  \t\n7", 7},
      {"+3", 3},
      {"-4x", -4},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"007", 7},
      // No digits or out of 32 bits: read as 0.
      {"", 0},
      {"abc", 0},
      {"--1", 0},
      {"+", 0},
      {" - 1", 0},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"99999999999999999999999", 0},
  };
  for (const Case& c : cases) {
    InfoXml info;
    info.encryptType = c.text;
    EXPECT_EQ(Read(info).m_encryptType, c.expected) << '"' << c.text << '"';
  }
  // No encrypt_type column at all.
  std::vector<XmlRow> rows = forge::InfoXmlRows(InfoXml{});
  rows[2].columns.erase(rows[2].columns.begin() + 2);
  ASSERT_EQ(rows[2].table, "BackupFilesTypeInfo");
  EXPECT_EQ(Read(forge::RenderInfoXml(rows)).m_encryptType, 0);
}

TEST_F(InfoXmlReaderTest, BooleansAreTrueOnlyForTheExactText) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {{"true", true}, {"True", false},  {"TRUE", false}, {"1", false},
               {"", false},    {"true ", false}, {"false", false}};
  for (const Case& c : cases) {
    std::vector<XmlRow> rows = forge::InfoXmlRows(InfoXml{});
    rows[1].columns[0].text = c.text;  // HeaderInfo / isEncryptWithOpenSSL
    rows[2].columns[3].text = c.text;  // BackupFilesTypeInfo / encrypt_openssl
    HuaweiBackupHandler& h = Read(forge::RenderInfoXml(rows));
    EXPECT_EQ(h.m_encryptWithOpenSSL, c.expected) << c.text;
    EXPECT_EQ(h.m_keyInfo.encryptOpenSSL, c.expected) << c.text;
  }
}

TEST_F(InfoXmlReaderTest, ValueUnderAnotherTypeAttributeReadsEmpty) {
  InfoXml info;
  info.modules = {{"kept", "e", "c"}, {"typed", "e", "c"}};
  std::vector<XmlRow> rows = forge::InfoXmlRows(info);
  rows[0].columns[1].type = "Integer";  // productModel
  rows[2].columns[2].type = "String";   // encrypt_type
  rows[2].columns[3].type = "String";   // encrypt_openssl
  rows[2].columns[2].text = "5";
  rows[4].columns[0].type = "Integer";  // the name of module "typed"
  HuaweiBackupHandler& h = Read(forge::RenderInfoXml(rows));
  EXPECT_EQ(h.m_productBrand, "HUAWEI");
  EXPECT_EQ(h.m_productModel, "");
  EXPECT_EQ(h.m_encryptType, 0);
  EXPECT_FALSE(h.m_keyInfo.encryptOpenSSL);
  EXPECT_EQ(h.m_modules.size(), 1u);
  EXPECT_NE(h.FindModule("kept"), nullptr);
}

TEST_F(InfoXmlReaderTest, ModuleRowRules) {
  using forge::kMediaTable;
  using forge::kModuleTable;
  using forge::kSystemDataTable;
  struct Case {
    const char* what;
    std::vector<InfoXmlModule> rows;                        // in document order
    std::vector<std::pair<std::string, std::string>> kept;  // name, encMsgV3
    std::vector<std::string> mediaKinds = {};               // in document order
  } cases[] = {
      {"media row needs its key message", {{"m", "", "c", kMediaTable}}, {}},
      {"system data row does not", {{"m", "", "c", kSystemDataTable}}, {{"m", ""}}},
      {"media row with key message", {{"m", "e", "", kMediaTable}}, {{"m", "e"}}, {"m"}},
      {"empty name", {{"", "e", "c", kModuleTable}, {"", "e", "c", kSystemDataTable}}, {}},
      {"first row of a table wins",
       {{"m", "e1", "", kModuleTable}, {"m", "e2", "", kModuleTable}},
       {{"m", "e1"}}},
      {"table order beats document order",
       {{"m", "sd", "", kSystemDataTable}, {"m", "main", "", kModuleTable}},
       {{"m", "main"}}},
      {"system data before media",
       {{"m", "media", "", kMediaTable}, {"m", "sd", "", kSystemDataTable}},
       {{"m", "sd"}}},
      {"a media row skipped by the rule does not block a later one",
       {{"m", "", "", kMediaTable}, {"m", "e", "", kMediaTable}},
       {{"m", "e"}},
       {"m"}},
      {"media kinds in document order, each once; a name another table holds is no kind",
       {{"video", "1", "", kMediaTable},
        {"photo", "2", "", kMediaTable},
        {"video", "3", "", kMediaTable},
        {"audio", "4", "", kMediaTable},
        {"audio", "5", "", kModuleTable}},
       {{"video", "1"}, {"photo", "2"}, {"audio", "5"}},
       {"video", "photo"}},
      {"interleaved tables are each walked whole",
       {{"a", "1", "", kModuleTable},
        {"x", "2", "", kSystemDataTable},
        {"p", "3", "", kMediaTable},
        {"b", "4", "", kModuleTable}},
       {{"a", "1"}, {"x", "2"}, {"p", "3"}, {"b", "4"}},
       {"p"}},
      {"names that would steer a path",
       {{".", "e", "", kModuleTable},
        {"..", "e", "", kSystemDataTable},
        {"a/b", "e", "", kMediaTable},
        {"a\\b", "e", "", kModuleTable},
        {"../x", "e", "", kModuleTable},
        {"/abs", "e", "", kModuleTable}},
       {}},
      {"dots inside a name are fine",
       {{"..a", "e", "", kModuleTable}, {"a.", "e", "", kModuleTable}},
       {{"..a", "e"}, {"a.", "e"}}},
      {"a row of another table is not a module",
       {{"m", "e", "", "BackupFileModuleInfo_Other"}},
       {}},
  };
  for (const Case& c : cases) {
    InfoXml info;
    info.modules = c.rows;
    HuaweiBackupHandler& h = Read(info);
    EXPECT_EQ(h.m_modules.size(), c.kept.size()) << c.what;
    for (const auto& [name, enc] : c.kept) {
      const auto m = h.FindModule(name);
      ASSERT_NE(m, nullptr) << c.what << ": " << name;
      EXPECT_EQ(m->encMsgV3, enc) << c.what << ": " << name;
    }
    EXPECT_EQ(std::vector<std::string>(h.m_mediaKinds.begin(), h.m_mediaKinds.end()),
              c.mediaKinds)
        << c.what;
  }
}

TEST_F(InfoXmlReaderTest, OnlyTheFirstRowOfAHeaderTableCounts) {
  std::vector<XmlRow> rows = {
      {"BackupFilePhoneInfo", {{"productBrand", "String", "first"}}},
      {"BackupFilePhoneInfo",
       {{"productBrand", "String", "second"}, {"productModel", "String", "M"}}},
      {"BackupFilesTypeInfo", {{"encrypt_type", "Integer", "1"}}},
      {"BackupFilesTypeInfo", {{"encrypt_type", "Integer", "2"}, {"pwkey_salt", "String", "s"}}},
      {forge::kModuleTable, {{"name", "String", "m"}}},
  };
  HuaweiBackupHandler& h = Read(forge::RenderInfoXml(rows));
  EXPECT_EQ(h.m_productBrand, "first");
  EXPECT_EQ(h.m_productModel, "");  // a field missing in the first row is empty, not taken later
  EXPECT_EQ(h.m_encryptType, 1);
  EXPECT_EQ(h.m_keyInfo.pwKeySalt, "");
  EXPECT_NE(h.FindModule("m"), nullptr);
}

TEST_F(InfoXmlReaderTest, OtherRootElementReadsButStoresNothing) {
  InfoXml info;
  info.modules = {{"m", "e", "c"}};
  HuaweiBackupHandler& h = Read(forge::RenderInfoXml(forge::InfoXmlRows(info), "backup.xml"));
  EXPECT_TRUE(h.m_modules.empty());
  EXPECT_EQ(h.m_productBrand, "");
  EXPECT_FALSE(h.m_encryptWithOpenSSL);
}

TEST_F(InfoXmlReaderTest, DamagedDocumentYieldsWhatPrecedesTheDamage) {
  InfoXml info;
  info.modules = {{"com.first", kEnc, "c1"}, {"com.second", kEnc, "c2"}};
  const std::string whole = forge::RenderInfoXml(info);
  // Cut the document inside the second module row, before its name is complete.
  const size_t cut = whole.find("com.second");
  ASSERT_NE(cut, std::string::npos);
  std::string damaged = whole.substr(0, cut + 4);
  // And put an unescaped '&' into the phone facts.
  damaged.replace(damaged.find("ELS-AN00"), 8, "ELS & AN");

  ::testing::internal::CaptureStderr();
  HuaweiBackupHandler& h = Read(damaged);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(h.m_productBrand, "HUAWEI");
  EXPECT_TRUE(h.m_encryptWithOpenSSL);
  const auto first = h.FindModule("com.first");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->encMsgV3, kEnc);
  EXPECT_EQ(first->checkMsgV3, "c1");
  EXPECT_EQ(h.FindModule("com.second"), nullptr);
}

TEST_F(InfoXmlReaderTest, UnreadableDocumentsFail) {
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"empty", ""},
      {"not XML", "productBrand=HUAWEI\n"},
      {"only white space", "\n\n"},
  };
  for (const Case& c : cases) {
    HuaweiBackupHandler& h = Read(c.text, false);
    EXPECT_TRUE(h.m_modules.empty()) << c.what;
    EXPECT_EQ(h.m_productBrand, "") << c.what;
  }
  HuaweiBackupHandler missing(P(m_dir.path()));
  EXPECT_FALSE(missing.ReadInfoXml(P(m_dir / "no-such.xml")));
}

}  // namespace
