#include "core/app_type_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The texts in GBK, as a Chinese system holds them.
const std::string kTwinGbk = "_\xB7\xD6\xC9\xED";                     // _分身
const std::string kResourceGbk = "_\xD7\xCA\xD4\xB4\xCE\xC4\xBC\xFE";  // _资源文件
const std::string kParseFailedGbk =
    "\xC5\xE4\xD6\xC3\xCE\xC4\xBC\xFE\xBD\xE2\xCE\xF6\xCA\xA7\xB0\xDC\xA3\xA1";
const std::string kNothingFoundGbk =
    "\xCE\xB4\xB7\xA2\xCF\xD6\xBF\xC9\xBD\xE2\xCE\xF6\xB5\xC4\xCA\xFD\xBE\xDD\xCE\xC4\xBC\xFE"
    "\xA3\xA1";

FPath P(const fs::path& p) { return FPath::FromAnsi(p.string()); }

// Texts follow GBK here, as on a Chinese system.
class AppTypeListTest : public ::testing::Test {
 protected:
  void SetUp() override { PinAnsiCodePage("GBK"); }
  void TearDown() override { PinAnsiCodePage(""); }
};

enum Data { kNone = 0, kMain = 1, kTwin = 2, kBoth = 3 };

struct App {
  std::string name;
  Data data;
};

// A classic backup: info.xml naming the apps, and single tar files for the data they have.
void WriteClassicBackup(const fs::path& dir, const std::vector<App>& apps) {
  forge::InfoXml info;
  for (const App& a : apps) {
    info.modules.push_back({a.name, std::string(96, 'a'), "c"});
    if (a.data & kMain) forge::WriteDescriptorFile(dir / (a.name + ".tar"), "tar");
    if (a.data & kTwin) forge::WriteDescriptorFile(dir / (a.name + "#TwinApp.tar"), "tar");
  }
  forge::WriteInfoXml(dir, info);
}

// The module names of a freshly loaded handler, in the table's own order.
std::vector<FString> TableOrder(const fs::path& dir) {
  HuaweiBackupHandler h(P(dir));
  EXPECT_TRUE(h.LoadDescriptor());
  std::vector<FString> names;
  for (const auto& [name, module] : h.m_modules) names.push_back(name);
  return names;
}

std::string Twin(const std::string& name) { return name + kTwinGbk; }

TEST_F(AppTypeListTest, ListsModulesWithDataAndWeChatTwins) {
  struct Case {
    const char* what;
    std::vector<App> apps;
    std::vector<std::string> entries;  // in the order listed
    const char* selected;              // the entry to be selected; null: the first entry
  };
  const std::vector<Case> cases = {
      {"WeChat alone with its twin",
       {{"com.tencent.mm", kBoth}},
       {"com.tencent.mm", Twin("com.tencent.mm")},
       "com.tencent.mm"},
      {"several apps, WeChat by its newer name somewhere among them",
       {{"com.d", kMain}, {"com.b", kMain}, {"com.tencent.wechat", kBoth}, {"com.c", kMain},
        {"com.a", kMain}},
       {"com.a", "com.b", "com.c", "com.d", "com.tencent.wechat", Twin("com.tencent.wechat")},
       "com.tencent.wechat"},
      {"the twin stays right after its app, before a longer name that sorts between them",
       {{"com.tencent.mm.lite", kMain}, {"com.tencent.mm", kBoth}, {"com.tencent.mm_x", kMain}},
       {"com.tencent.mm", Twin("com.tencent.mm"), "com.tencent.mm.lite", "com.tencent.mm_x"},
       "com.tencent.mm"},
      {"no WeChat: first entry; twin data of another app is never offered",
       {{"com.c", kBoth}, {"com.b", kMain}, {"com.a", kMain}},
       {"com.a", "com.b", "com.c"},
       nullptr},
      {"modules without data are left out; WeChat twin without main data is not listed",
       {{"com.a", kMain}, {"com.gone", kNone}, {"com.tencent.mm", kTwin}},
       {"com.a"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir dir;
    WriteClassicBackup(dir.path(), c.apps);
    AppTypeList list = BuildAppTypeList(P(dir.path()));
    ASSERT_EQ(list.message, "");
    ASSERT_NE(list.handler, nullptr);
    EXPECT_EQ(list.handler->m_generation, BackupGeneration::kClassic);

    EXPECT_EQ(list.entries, std::vector<FString>(c.entries.begin(), c.entries.end()));
    ASSERT_GE(list.selected, 0);
    ASSERT_LT(list.selected, static_cast<int>(list.entries.size()));
    if (c.selected) {
      EXPECT_EQ(list.entries[list.selected], c.selected);
    } else {
      EXPECT_EQ(list.selected, 0);
    }
  }
}

// Byte order of the UTF-8 text: capitals before small letters, a prefix before its longer
// names, Chinese after Latin letters whatever the order of the descriptor.
TEST(AppTypeListOrderTest, NamesInByteOrderOfTheirUtf8Text) {
  forge::TempDir dir;
  WriteClassicBackup(dir.path(), {{"邮件", kMain},
                                  {"com.b", kMain},
                                  {"中文应用", kMain},
                                  {"com.a.b", kMain},
                                  {"Com.z", kMain},
                                  {"com.a", kMain}});
  AppTypeList list = BuildAppTypeList(P(dir.path()));
  ASSERT_EQ(list.message, "");
  // U+4E2D (E4 B8 AD) before U+90AE (E9 82 AE); in GBK it would be the other way round.
  EXPECT_EQ(list.entries,
            (std::vector<FString>{"Com.z", "com.a", "com.a.b", "com.b", "中文应用", "邮件"}));
  EXPECT_EQ(list.selected, 0);
}

TEST_F(AppTypeListTest, SelectsTheFirstWeChatEntryWhenBothNamesArePresent) {
  forge::TempDir dir;
  WriteClassicBackup(dir.path(), {{"com.a", kMain},
                                  {"com.tencent.mm", kMain},
                                  {"com.tencent.wechat", kBoth},
                                  {"com.b", kMain}});
  // The case only shows the rule while another app leads the table and both names follow.
  const std::vector<FString> order = TableOrder(dir.path());
  ASSERT_TRUE(order[0] != "com.tencent.mm" && order[0] != "com.tencent.wechat");

  AppTypeList list = BuildAppTypeList(P(dir.path()));
  ASSERT_EQ(list.message, "");
  auto first = std::find_if(list.entries.begin(), list.entries.end(), [](const FString& e) {
    return e == "com.tencent.mm" || e == "com.tencent.wechat";
  });
  ASSERT_NE(first, list.entries.end());
  EXPECT_EQ(list.selected, first - list.entries.begin());
}

TEST_F(AppTypeListTest, NextBackupListsModuleFoldersWithoutTwinEntries) {
  forge::TempDir dir;
  forge::InfoJson info;
  info.modules = {{"com.tencent.mm", "s", "i", "app", {}, {}, {}, {}},
                  {"com.example.notes", "s", "i", "app", {}, {}, {}, {}},
                  {"com.example.gone", "s", "i", "app", {}, {}, {}, {}}};
  forge::WriteInfoJson(dir.path(), info);
  forge::WriteDescriptorFile(dir.path() / "files/app/com.tencent.mm/manage.json", "{}");
  forge::WriteDescriptorFile(dir.path() / "files/app/com.example.notes/manage.json", "{}");
  // A classic twin file next to the NEXT layout does not make a twin entry.
  forge::WriteDescriptorFile(dir.path() / "com.tencent.mm#TwinApp.tar", "tar");

  ::testing::internal::CaptureStdout();
  AppTypeList list = BuildAppTypeList(P(dir.path()));
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(list.message, "");
  ASSERT_NE(list.handler, nullptr);
  EXPECT_EQ(list.handler->m_generation, BackupGeneration::kNext);
  std::vector<FString> sorted = list.entries;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<FString>{"com.example.notes", "com.tencent.mm"}));
  ASSERT_GE(list.selected, 0);
  EXPECT_EQ(list.entries[list.selected], "com.tencent.mm");
}

TEST_F(AppTypeListTest, FailuresAnswerTheirMessageAndNoHandler) {
  struct Case {
    const char* what;
    void (*lay)(const fs::path& dir);
    const std::string& message;
  };
  const std::vector<Case> cases = {
      {"no descriptor at all", [](const fs::path&) {}, kParseFailedGbk},
      {"info.xml that does not parse",
       [](const fs::path& d) { forge::WriteDescriptorFile(d / "info.xml", "<info.xml><row"); },
       kParseFailedGbk},
      {"info.xml without module rows",
       [](const fs::path& d) { forge::WriteInfoXml(d, forge::InfoXml{}); }, kParseFailedGbk},
      {"classic modules whose data is absent",
       [](const fs::path& d) { WriteClassicBackup(d, {{"com.a", kNone}, {"com.b", kTwin}}); },
       kNothingFoundGbk},
      {"NEXT module without its folder",
       [](const fs::path& d) {
         forge::InfoJson info;
         info.modules = {{"com.a", "s", "i", "app", {}, {}, {}, {}}};
         forge::WriteInfoJson(d, info);
       },
       kNothingFoundGbk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir dir;
    c.lay(dir.path());
    ::testing::internal::CaptureStdout();
    AppTypeList list = BuildAppTypeList(P(dir.path()));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(list.message, c.message);
    EXPECT_EQ(list.handler, nullptr);
    EXPECT_TRUE(list.entries.empty());
    EXPECT_EQ(list.selected, -1);
  }
}

TEST_F(AppTypeListTest, ParseAppTypeEntryCutsOneMarkerSuffix) {
  struct Case {
    std::string entry;
    std::string moduleName;
    bool twin;
    bool resource;
  };
  const std::vector<Case> cases = {
      {"com.tencent.mm" + kTwinGbk, "com.tencent.mm", true, false},
      {"x" + kResourceGbk, "x", false, true},
      {kTwinGbk, "", true, false},
      {kResourceGbk, "", false, true},
      // The twin suffix is tested first, and only one suffix is cut.
      {"a" + kResourceGbk + kTwinGbk, "a" + kResourceGbk, true, false},
      {"a" + kTwinGbk + kResourceGbk, "a" + kTwinGbk, false, true},
      {"com.tencent.mm", "com.tencent.mm", false, false},
      {"\xB7\xD6\xC9\xED", "\xB7\xD6\xC9\xED", false, false},  // 分身 without the underscore
      {"_\xC9\xED", "_\xC9\xED", false, false},                // shorter than the suffix
      {"", "", false, false},
  };
  for (const Case& c : cases) {
    AppTypeChoice choice = ParseAppTypeEntry(c.entry);
    EXPECT_EQ(choice.moduleName, c.moduleName) << c.entry;
    EXPECT_EQ(choice.twin, c.twin) << c.entry;
    EXPECT_EQ(choice.resource, c.resource) << c.entry;
  }
}

TEST(AppTypeEntryUtf8, SuffixesFollowTheAnsiCodePage) {
  PinAnsiCodePage("UTF-8");
  AppTypeChoice twin = ParseAppTypeEntry("com.tencent.mm_分身");
  AppTypeChoice gbkBytes = ParseAppTypeEntry("com.tencent.mm" + kTwinGbk);
  PinAnsiCodePage("");
  EXPECT_EQ(twin.moduleName, "com.tencent.mm");
  EXPECT_TRUE(twin.twin);
  EXPECT_FALSE(gbkBytes.twin);
}

}  // namespace
