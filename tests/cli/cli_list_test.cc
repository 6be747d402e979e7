// vantorix-cli list: the app types of a backup folder as the dialog's list holds them, and the
// three ways a folder is refused.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

forge::InfoXmlModule Module(const std::string& name) {
  return {name, std::string(96, '0'), ""};
}

TEST(CliList, ClassicEntriesWithTheWeChatTwin) {
  forge::TempDir dir;
  // A folder name with a blank and a colon is used as it is.
  const fs::path backup = dir / "backup 10:30";
  forge::InfoXml info;
  for (const char* m : {"com.example.app", "com.tencent.mm", "com.absent.app", "com.other.app"}) {
    info.modules.push_back(Module(m));
  }
  forge::WriteInfoXml(backup, info);
  forge::WriteDescriptorFile(backup / "com.example.app.tar", "x");
  forge::WriteDescriptorFile(backup / "com.tencent.mm.tar", "x");
  forge::WriteDescriptorFile(backup / "com.tencent.mm#TwinApp.tar", "x");
  // Twin data of any other app is not offered.
  forge::WriteDescriptorFile(backup / "com.other.app_appDataTar" / "part.1.tar", "x");
  forge::WriteDescriptorFile(backup / "com.other.app#TwinApp.tar", "x");

  const clitest::CliResult r = RunCli({"list", backup.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Sorted by name, the twin right after its app.
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"com.example.app", "com.other.app",
                                                    "com.tencent.mm", "com.tencent.mm_分身"}));
}

TEST(CliList, NextModulesWithInstances) {
  forge::TempDir dir;
  const fs::path backup = dir / "next";
  forge::InfoJson info;
  for (const char* m : {"com.example.next", "com.example.next", "com.example.gone"}) {
    forge::InfoJsonModule module;
    module.moduleName = m;
    module.moduleType = "app";
    module.encryptionSalt = "c2FsdA==";
    module.encryptionIv = "aXY=";
    info.modules.push_back(module);
  }
  // The second one is the app's twin instance 1.
  info.modules[1].appIndex = 1;
  info.modules[1].instanceName = "com.example.next:1";
  forge::WriteInfoJson(backup, info);
  forge::WriteDescriptorFile(backup / "files/app/com.example.next/manage.json", "x");
  forge::WriteDescriptorFile(backup / "files/app/com.example.next_1/manage.json", "x");
  fs::create_directories(backup / "files/app/com.example.gone");

  const clitest::CliResult r = RunCli({"list", backup.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  // The locator says on standard error why it passed over the module without a list; standard
  // output holds the list alone.
  EXPECT_NE(r.err.find("manage.json not exists("), std::string::npos) << r.err;
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"com.example.next", "com.example.next_1"}));
}

TEST(CliList, NamesAreEscapedAndPassedOverModulesSummedUpOnStandardError) {
  forge::TempDir dir;
  const fs::path backup = dir / "next";
  forge::InfoJson info;
  // A name that would retitle the terminal and clear it, and one with a DEL byte.
  const std::vector<std::string> listed{"com.x\x1b]0;owned\x07", "com.y\x1b[2J\x7f"};
  for (const std::string& name : listed) {
    forge::InfoJsonModule module;
    module.moduleName = name;
    module.moduleType = "app";
    info.modules.push_back(module);
    forge::WriteDescriptorFile(backup / "files/app" / name / "manage.json", "x");
  }
  for (int i = 0; i < 25; ++i) {
    forge::InfoJsonModule module;
    module.moduleName = "com.gone" + std::to_string(i);
    module.moduleType = "app";
    info.modules.push_back(module);
  }
  forge::WriteInfoJson(backup, info);

  const clitest::CliResult r = RunCli({"list", backup.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"com.x\\x1b]0;owned\\x07", "com.y\\x1b[2J\\x7f"}));
  const std::vector<std::string> errors = Lines(r.err);
  ASSERT_EQ(errors.size(), 21u) << r.err;
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(errors[i].rfind("module path not exists(", 0), 0u);
  EXPECT_EQ(errors[20], "(5 more diagnostics not shown) ");
}

TEST(CliList, RefusedFolders) {
  forge::TempDir dir;
  fs::create_directories(dir / "empty");
  forge::WriteDescriptorFile(dir / "broken" / ".info.json", "{ not json");
  forge::InfoXml noData;
  noData.modules.push_back(Module("com.example.app"));
  forge::WriteInfoXml(dir / "nodata", noData);

  struct Case {
    fs::path folder;
    const char* message;
    bool quiet;  // nothing on standard output (the JSON reader reports its syntax error there)
    int exitCode;  // 2: a folder that holds no descriptor is an input error, as for extract
  };
  const Case cases[] = {
      {dir / "empty", "请选择包含info.xml或.info.json的备份目录！", true, 2},
      {dir / "missing", "请选择包含info.xml或.info.json的备份目录！", true, 2},
      {dir / "broken", "配置文件解析失败！", false, 1},
      {dir / "nodata", "未发现可解析的数据文件！", true, 1},
  };
  for (const Case& c : cases) {
    const clitest::CliResult r = RunCli({"list", c.folder.string()});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.folder;
    EXPECT_EQ(r.err, std::string(c.message) + "\n") << c.folder;
    if (c.quiet) {
      EXPECT_EQ(r.out, "") << c.folder;
    }
  }
}

// --json gives the same entries in the same order, and the selected one, as one document; the
// core's notes (the locator's, the JSON reader's) go to standard error so the document parses.
// A refused folder keeps the exit status of the text form.
TEST(CliList, JsonDocument) {
  forge::TempDir dir;
  const fs::path classic = dir / "classic";
  forge::InfoXml info;
  for (const char* m : {"com.example.app", "com.tencent.mm", "com.other.app"}) {
    info.modules.push_back(Module(m));
  }
  forge::WriteInfoXml(classic, info);
  for (const char* f : {"com.example.app.tar", "com.tencent.mm.tar", "com.tencent.mm#TwinApp.tar",
                        "com.other.app.db"}) {
    forge::WriteDescriptorFile(classic / f, "x");
  }
  const fs::path next = dir / "next";
  forge::InfoJson nextInfo;
  for (const char* m : {"com.example.next", "com.example.gone"}) {
    forge::InfoJsonModule module;
    module.moduleName = m;
    module.moduleType = "app";
    module.encryptionSalt = "c2FsdA==";
    module.encryptionIv = "aXY=";
    nextInfo.modules.push_back(module);
  }
  forge::WriteInfoJson(next, nextInfo);
  forge::WriteDescriptorFile(next / "files/app/com.example.next/manage.json", "x");
  fs::create_directories(next / "files/app/com.example.gone");

  struct Case {
    fs::path folder;
    std::string selected;
    std::string note;  // a core note expected on standard error
  };
  for (const Case& c : {Case{classic, "com.tencent.mm", ""},
                        Case{next, "com.example.next", "manage.json not exists("}}) {
    SCOPED_TRACE(c.folder.string());
    const clitest::CliResult text = RunCli({"list", c.folder.string()});
    const clitest::CliResult json = RunCli({"list", "--json", c.folder.string()});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    Json::Value document;
    std::string errors;
    std::istringstream in(json.out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors))
        << errors << json.out;
    std::vector<std::string> entries;
    for (const Json::Value& e : document["entries"]) entries.push_back(e.asString());
    std::vector<std::string> textEntries = Lines(text.out);
    textEntries.erase(std::remove_if(textEntries.begin(), textEntries.end(),
                                     [](const std::string& l) {
                                       return l.find('(') != std::string::npos;
                                     }),
                      textEntries.end());
    EXPECT_EQ(entries, textEntries);
    EXPECT_EQ(document["selected"].asString(), c.selected);
    if (!c.note.empty()) {
      EXPECT_NE(json.err.find(c.note), std::string::npos) << json.err;
    }
  }
  EXPECT_EQ(Lines(RunCli({"list", classic.string()}).out).size(), 4u);

  forge::WriteDescriptorFile(dir / "broken" / ".info.json", "{ not json");
  for (const fs::path& refused : {dir / "missing", dir / "broken"}) {
    SCOPED_TRACE(refused.string());
    const clitest::CliResult text = RunCli({"list", refused.string()});
    const clitest::CliResult json = RunCli({"list", "--json", refused.string()});
    EXPECT_NE(json.exitCode, 0);
    EXPECT_EQ(json.exitCode, text.exitCode);
    Json::Value document;
    std::string errors;
    std::istringstream in(json.out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors))
        << errors << json.out;
    EXPECT_EQ(document["error"].asString(), clitest::LastLine(json.err));
  }
}

}  // namespace
