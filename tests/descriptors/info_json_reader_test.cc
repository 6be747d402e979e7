#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/huawei_backup_handler.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

using forge::InfoJson;
using forge::InfoJsonModule;

FPath P(const std::filesystem::path& p) { return FPath::FromAnsi(p.string()); }

InfoJsonModule Module(const std::string& name, const std::string& type = "app") {
  InfoJsonModule m;
  m.moduleName = name;
  m.encryptionSalt = "c2FsdA==";
  m.encryptionIv = "aXY=";
  m.moduleType = type;
  return m;
}

class InfoJsonReaderTest : public ::testing::Test {
 protected:
  HuaweiBackupHandler& Read(const std::string& text, bool expected = true) {
    forge::WriteDescriptorFile(m_dir / ".info.json", text);
    m_handler = std::make_unique<HuaweiBackupHandler>(P(m_dir.path()));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(m_handler->ReadInfoJson(P(m_dir / ".info.json")), expected);
    m_printed = ::testing::internal::GetCapturedStdout();
    return *m_handler;
  }
  HuaweiBackupHandler& Read(const Json::Value& v) { return Read(forge::RenderJson(v)); }
  HuaweiBackupHandler& Read(const InfoJson& info) { return Read(forge::InfoJsonValue(info)); }

  forge::TempDir m_dir;
  std::unique_ptr<HuaweiBackupHandler> m_handler;
  std::string m_printed;
};

TEST_F(InfoJsonReaderTest, ReadsHeaderKeyMaterialAndModules) {
  InfoJson info;
  info.deviceModel = "ALN-AL00";
  info.backupKey = "a2V5";
  info.backupSalt = "c2FsdA==";
  info.backupIv = "aXY=";
  info.encryptionType = 2;
  InfoJsonModule mm = Module("com.tencent.mm", "app");
  mm.appName = "\xE5\xBE\xAE\xE4\xBF\xA1";  // UTF-8 bytes are kept as they are
  mm.bundleVersionName = "8.0.50";
  mm.instanceName = "com.tencent.mm";
  InfoJsonModule gallery = Module("gallery", "media");
  info.modules = {mm, gallery};
  HuaweiBackupHandler& h = Read(info);

  EXPECT_EQ(m_printed, "");
  EXPECT_EQ(h.m_productBrand, "HUAWEI");
  EXPECT_EQ(h.m_productModel, "ALN-AL00");
  EXPECT_EQ(h.m_versionRelease, "");
  EXPECT_FALSE(h.m_encryptWithOpenSSL);
  EXPECT_EQ(h.m_keyInfo.backupKey, "a2V5");
  EXPECT_EQ(h.m_keyInfo.backupSalt, "c2FsdA==");
  EXPECT_EQ(h.m_keyInfo.backupIv, "aXY=");
  EXPECT_EQ(h.m_keyInfo.perBackupKey, "");
  EXPECT_EQ(h.m_encryptType, 2);
  EXPECT_EQ(h.m_generation, BackupGeneration::kUnknown);

  ASSERT_EQ(h.m_modules.size(), 2u);
  const auto m = h.FindModule("com.tencent.mm");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "com.tencent.mm");
  EXPECT_EQ(m->appName, "\xE5\xBE\xAE\xE4\xBF\xA1");
  EXPECT_EQ(m->bundleVersionName, "8.0.50");
  EXPECT_EQ(m->moduleType, "app");
  EXPECT_EQ(m->instanceName, "com.tencent.mm");
  EXPECT_EQ(m->encryptionSalt, "c2FsdA==");
  EXPECT_EQ(m->encryptionIv, "aXY=");
  EXPECT_EQ(m->encMsgV3, "");
  EXPECT_EQ(m->checkMsgV3, "");
  const auto g = h.FindModule("gallery");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->moduleType, "media");
  EXPECT_EQ(g->appName, "");
}

// Header members that name a version, strings and whole numbers, by member name; the module
// table of every record is the one array the document has.
TEST_F(InfoJsonReaderTest, VersionMembersAndModuleTable) {
  InfoJson info;
  info.headerMembers["backupVersion"] = "5.0";
  info.headerMembers["VersionCode"] = 3;
  info.headerMembers["versionRatio"] = 1.5;
  info.headerMembers["versionList"] = Json::Value(Json::arrayValue);
  info.headerMembers["deviceName"] = "x";
  info.modules = {Module("com.a")};
  HuaweiBackupHandler& h = Read(info);
  const std::vector<std::pair<FString, FString>> expected = {{"VersionCode", "3"},
                                                             {"backupVersion", "5.0"}};
  EXPECT_EQ(h.m_backupVersions, expected);
  ASSERT_NE(h.FindModule("com.a"), nullptr);
  EXPECT_EQ(h.FindModule("com.a")->sourceTable, "BackupFileModuleInfo");
}

TEST_F(InfoJsonReaderTest, TopLevelMustBeAnObject) {
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"array", "[{\"BackupFileModuleInfo\": []}]"},
      {"string", "\"text\""},
      {"number", "12"},
      {"null", "null"},
      {"empty file", ""},
      {"garbage", "}{"},
  };
  for (const Case& c : cases) {
    HuaweiBackupHandler& h = Read(c.text, false);
    EXPECT_EQ(h.m_productBrand, "") << c.what;  // untouched
    EXPECT_TRUE(h.m_modules.empty()) << c.what;
  }
  HuaweiBackupHandler missing(P(m_dir.path()));
  EXPECT_FALSE(missing.ReadInfoJson(P(m_dir / "absent.json")));

  // An empty object is a readable descriptor without modules.
  HuaweiBackupHandler& h = Read(std::string("{}"));
  EXPECT_EQ(h.m_productBrand, "HUAWEI");
  EXPECT_TRUE(h.m_modules.empty());
}

TEST_F(InfoJsonReaderTest, MistypedHeaderMembersCountAsAbsent) {
  struct Case {
    const char* what;
    std::function<void(Json::Value&)> edit;
    const char* model;
    const char* key;
    int32_t encryptType;
  } cases[] = {
      {"as written", [](Json::Value&) {}, "M", "K", 1},
      {"encryptionType as text",
       [](Json::Value& v) { v["BackupFileTypeInfo"]["encryptionType"] = "1"; }, "M", "K", 0},
      {"encryptionType 3.0",
       [](Json::Value& v) { v["BackupFileTypeInfo"]["encryptionType"] = 3.0; }, "M", "K", 3},
      {"encryptionType 1.5",
       [](Json::Value& v) { v["BackupFileTypeInfo"]["encryptionType"] = 1.5; }, "M", "K", 0},
      {"encryptionType true",
       [](Json::Value& v) { v["BackupFileTypeInfo"]["encryptionType"] = true; }, "M", "K", 0},
      {"encryptionType 2^31",
       [](Json::Value& v) {
         v["BackupFileTypeInfo"]["encryptionType"] = Json::Int64{2147483648LL};
       },
       "M", "K", 0},
      {"encryptionType -2^31",
       [](Json::Value& v) {
         v["BackupFileTypeInfo"]["encryptionType"] = Json::Int64{-2147483648LL};
       },
       "M", "K", -2147483647 - 1},
      {"deviceModel as number",
       [](Json::Value& v) { v["BackupFileHeaderInfo"]["deviceModel"] = 5; }, "", "K", 1},
      {"backupKey as array",
       [](Json::Value& v) { v["BackupFileTypeInfo"]["backupKey"] = Json::Value(Json::arrayValue); },
       "M", "", 1},
      {"header as array",
       [](Json::Value& v) {
         v["BackupFileHeaderInfo"] = Json::Value(Json::arrayValue);
         v["BackupFileHeaderInfo"].append("M");
       },
       "", "K", 1},
      {"type info as string", [](Json::Value& v) { v["BackupFileTypeInfo"] = "K"; }, "M", "", 0},
  };
  for (const Case& c : cases) {
    InfoJson info;
    info.deviceModel = "M";
    info.backupKey = "K";
    info.encryptionType = 1;
    info.modules = {Module("m")};
    Json::Value v = forge::InfoJsonValue(info);
    c.edit(v);
    HuaweiBackupHandler& h = Read(v);
    EXPECT_EQ(h.m_productModel, c.model) << c.what;
    EXPECT_EQ(h.m_keyInfo.backupKey, c.key) << c.what;
    EXPECT_EQ(h.m_encryptType, c.encryptType) << c.what;
    EXPECT_EQ(h.m_modules.size(), 1u) << c.what;
  }
}

TEST_F(InfoJsonReaderTest, ElementsWithoutTheFourRequiredStringsAreSkipped) {
  struct Case {
    const char* what;
    std::function<void(Json::Value&)> edit;  // applied to element 0, named "m"
    bool kept;
  } cases[] = {
      {"complete", [](Json::Value&) {}, true},
      {"module_type a number", [](Json::Value& e) { e["module_type"] = 3; }, false},
      {"moduleName missing", [](Json::Value& e) { e.removeMember("moduleName"); }, false},
      {"moduleName a number", [](Json::Value& e) { e["moduleName"] = 1; }, false},
      {"encryptionSalt null", [](Json::Value& e) { e["encryptionSalt"] = Json::Value(); }, false},
      {"encryptionIv an object",
       [](Json::Value& e) { e["encryptionIv"] = Json::Value(Json::objectValue); }, false},
      {"element a number", [](Json::Value& e) { e = 7; }, false},
      {"element a string", [](Json::Value& e) { e = "m"; }, false},
      {"element an array",
       [](Json::Value& e) {
         e = Json::Value(Json::arrayValue);
         e.append("m");
       },
       false},
      {"element null", [](Json::Value& e) { e = Json::Value(); }, false},
      {"optional appName a number", [](Json::Value& e) { e["appName"] = 1; }, true},
      {"empty strings are strings",
       [](Json::Value& e) {
         e["encryptionSalt"] = "";
         e["module_type"] = "";
       },
       true},
  };
  for (const Case& c : cases) {
    InfoJson info;
    info.modules = {Module("m"), Module("after")};
    Json::Value v = forge::InfoJsonValue(info);
    c.edit(v["BackupFileModuleInfo"][0]);
    HuaweiBackupHandler& h = Read(v);
    EXPECT_EQ(h.FindModule("m") != nullptr, c.kept) << c.what;
    EXPECT_NE(h.FindModule("after"), nullptr) << c.what << ": later elements still read";
    EXPECT_EQ(h.m_modules.size(), c.kept ? 2u : 1u) << c.what;
    if (const auto m = h.FindModule("m")) {
      EXPECT_EQ(m->appName, "") << c.what;
    }
  }
  // The module array itself mistyped: a readable descriptor without modules.
  Json::Value v = forge::InfoJsonValue(InfoJson{});
  v["BackupFileModuleInfo"] = Json::Value(Json::objectValue);
  v["BackupFileModuleInfo"]["moduleName"] = "m";
  EXPECT_TRUE(Read(v).m_modules.empty());
}

TEST_F(InfoJsonReaderTest, TwinInstancesGetTheirOwnName) {
  struct Case {
    const char* what;
    std::function<void(Json::Value&)> edit;  // applied to the element of "com.tencent.mm"
    const char* storedAs;
  } cases[] = {
      {"instance 1",
       [](Json::Value& e) {
         e["appIndex"] = 1;
         e["module_name"] = "com.tencent.mm:1";
       },
       "com.tencent.mm_1"},
      {"instance 12",
       [](Json::Value& e) {
         e["appIndex"] = 12;
         e["module_name"] = "com.tencent.mm:12";
       },
       "com.tencent.mm_12"},
      {"index as a whole real",
       [](Json::Value& e) {
         e["appIndex"] = 2.0;
         e["module_name"] = "com.tencent.mm:2";
       },
       "com.tencent.mm_2"},
      {"module_name missing", [](Json::Value& e) { e["appIndex"] = 1; }, "com.tencent.mm"},
      {"module_name of another index",
       [](Json::Value& e) {
         e["appIndex"] = 1;
         e["module_name"] = "com.tencent.mm:2";
       },
       "com.tencent.mm"},
      {"module_name padded",
       [](Json::Value& e) {
         e["appIndex"] = 1;
         e["module_name"] = "com.tencent.mm:01";
       },
       "com.tencent.mm"},
      {"index 0",
       [](Json::Value& e) {
         e["appIndex"] = 0;
         e["module_name"] = "com.tencent.mm:0";
       },
       "com.tencent.mm"},
      {"index -1",
       [](Json::Value& e) {
         e["appIndex"] = -1;
         e["module_name"] = "com.tencent.mm:-1";
       },
       "com.tencent.mm"},
      {"index as text",
       [](Json::Value& e) {
         e["appIndex"] = "1";
         e["module_name"] = "com.tencent.mm:1";
       },
       "com.tencent.mm"},
      {"index as a boolean",
       [](Json::Value& e) {
         e["appIndex"] = true;
         e["module_name"] = "com.tencent.mm:1";
       },
       "com.tencent.mm"},
  };
  for (const Case& c : cases) {
    InfoJson info;
    info.modules = {Module("com.tencent.mm")};
    Json::Value v = forge::InfoJsonValue(info);
    c.edit(v["BackupFileModuleInfo"][0]);
    HuaweiBackupHandler& h = Read(v);
    ASSERT_EQ(h.m_modules.size(), 1u) << c.what;
    const auto m = h.FindModule(c.storedAs);
    ASSERT_NE(m, nullptr) << c.what;
    EXPECT_EQ(m->name, c.storedAs) << c.what;
  }
}

TEST_F(InfoJsonReaderTest, TwinWithoutItsInstanceNameLosesToTheMainInstance) {
  InfoJson info;
  InfoJsonModule main = Module("com.tencent.mm");
  main.appName = "main";
  InfoJsonModule twin = Module("com.tencent.mm");
  twin.appName = "twin";
  twin.appIndex = 1;
  InfoJsonModule named = twin;
  named.appName = "named twin";
  named.instanceName = "com.tencent.mm:1";
  info.modules = {main, twin, named};
  HuaweiBackupHandler& h = Read(info);
  ASSERT_EQ(h.m_modules.size(), 2u);
  const auto mainRecord = h.FindModule("com.tencent.mm");
  const auto twinRecord = h.FindModule("com.tencent.mm_1");
  ASSERT_NE(mainRecord, nullptr);
  ASSERT_NE(twinRecord, nullptr);
  EXPECT_EQ(mainRecord->appName, "main");
  EXPECT_EQ(twinRecord->appName, "named twin");
  EXPECT_EQ(twinRecord->instanceName, "com.tencent.mm:1");
}

TEST_F(InfoJsonReaderTest, NamesThatWouldSteerAPathAreSkipped) {
  struct Case {
    const char* what;
    std::string moduleName;
    std::string moduleType;
    std::string instanceName;
    int appIndex;
    const char* storedAs;  // null: skipped
  } cases[] = {
      {"dot", ".", "app", "", 0, nullptr},
      {"dot dot", "..", "app", "", 0, nullptr},
      {"slash", "a/b", "app", "", 0, nullptr},
      {"backslash", "a\\..\\b", "app", "", 0, nullptr},
      {"zero byte", std::string("..\0x", 4), "app", "", 0, nullptr},
      {"type dot dot", "m", "..", "", 0, nullptr},
      {"type with slash", "m", "app/../..", "", 0, nullptr},
      {"type with backslash", "m", "\\", "", 0, nullptr},
      {"type dot", "m", ".", "", 0, nullptr},
      // Judged after the twin suffix: ".." becomes the harmless ".._1".
      {"dot dot twin", "..", "app", "..:1", 1, ".._1"},
      {"empty name stays allowed", "", "app", "", 0, ""},
      {"empty type stays allowed", "m", "", "", 0, "m"},
  };
  for (const Case& c : cases) {
    InfoJson info;
    InfoJsonModule m = Module(c.moduleName, c.moduleType);
    if (!c.instanceName.empty()) m.instanceName = c.instanceName;
    if (c.appIndex != 0) m.appIndex = c.appIndex;
    info.modules = {m, Module("safe")};
    HuaweiBackupHandler& h = Read(info);
    EXPECT_NE(h.FindModule("safe"), nullptr) << c.what;
    EXPECT_EQ(h.m_modules.size(), c.storedAs ? 2u : 1u) << c.what;
    if (c.storedAs) {
      EXPECT_NE(h.FindModule(c.storedAs), nullptr) << c.what;
    }
  }
}

TEST_F(InfoJsonReaderTest, TrailingSyntaxErrorAfterTheModuleArrayKeepsTheModules) {
  InfoJson info;
  info.backupKey = "K";
  info.modules = {Module("a"), Module("b")};
  std::string text = forge::RenderJson(forge::InfoJsonValue(info));
  const size_t close = text.rfind('}');
  ASSERT_NE(close, std::string::npos);
  text.replace(close, 1, ", \"broken\": ");  // the object never ends
  HuaweiBackupHandler& h = Read(text);
  EXPECT_EQ(m_printed.rfind("json parse err:", 0), 0u) << m_printed;
  EXPECT_EQ(h.m_keyInfo.backupKey, "K");
  EXPECT_EQ(h.m_modules.size(), 2u);
  EXPECT_NE(h.FindModule("a"), nullptr);
  EXPECT_NE(h.FindModule("b"), nullptr);
}

TEST_F(InfoJsonReaderTest, ErrorInsideTheModuleArrayKeepsTheElementsBeforeIt) {
  const std::string text =
      "{\"BackupFileModuleInfo\": [\n"
      " {\"moduleName\": \"a\", \"encryptionSalt\": \"s\", \"encryptionIv\": \"i\", "
      "\"module_type\": \"app\"},\n"
      " {\"moduleName\": \"b\", \"encryptionSalt\": \"s\", \"encryptionIv\": \"i\", "
      "\"module_type\": app}\n"
      "]}";
  HuaweiBackupHandler& h = Read(text);
  EXPECT_EQ(m_printed.rfind("json parse err:", 0), 0u) << m_printed;
  EXPECT_NE(h.FindModule("a"), nullptr);
  EXPECT_EQ(h.FindModule("b"), nullptr);  // its module_type never became a string
}

TEST_F(InfoJsonReaderTest, ModuleArrayNamedAgainWithARefusedValueKeepsItsModules) {
  // The reader keeps the array when the member's second value is refused at its first token.
  std::string elements;
  for (const char* name : {"a", "b", "c"}) {
    elements += std::string(elements.empty() ? "" : ", ") + "{\"moduleName\": \"" + name +
                "\", \"encryptionSalt\": \"s\", \"encryptionIv\": \"i\", "
                "\"module_type\": \"app\", \"unread\": [1, 2]}";
  }
  const std::string text = "{\"BackupFileModuleInfo\": [" + elements +
                           "],\n \"BackupFileModuleInfo\": Z}";
  HuaweiBackupHandler& h = Read(text);
  EXPECT_EQ(m_printed.rfind("json parse err:", 0), 0u) << m_printed;
  EXPECT_EQ(h.m_modules.size(), 3u);
  for (const char* name : {"a", "b", "c"}) EXPECT_NE(h.FindModule(name), nullptr) << name;
}

TEST_F(InfoJsonReaderTest, NumericKeysAreAccepted) {
  const std::string text =
      "{1: \"x\", \"BackupFileTypeInfo\": {2: 0, \"encryptionType\": 4},\n"
      " \"BackupFileModuleInfo\": [{3: true, \"moduleName\": \"m\", \"encryptionSalt\": \"s\",\n"
      "   \"encryptionIv\": \"i\", \"module_type\": \"app\"}]}";
  HuaweiBackupHandler& h = Read(text);
  EXPECT_EQ(m_printed, "");
  EXPECT_EQ(h.m_encryptType, 4);
  EXPECT_NE(h.FindModule("m"), nullptr);
}

}  // namespace
