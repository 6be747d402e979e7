// vantorix-cli info: the descriptor's facts of forge-made backups, as texts and as JSON, checked
// against what the forge wrote; no key, salt or IV the forge used ever appears in the output;
// module data is never opened (a FIFO in its place would hang any read).
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "forge/classic_backup.h"
#include "forge/descriptor_writer.h"
#include "forge/forge_crypto.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using clitest::CliResult;
using clitest::RunCli;

Json::Value ParseDocument(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << "\n" << text;
  return value;
}

std::set<std::string> LineSet(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Every form in which a secret could leak: the bytes' hex (both cases) and base64, and the text
// itself when it is a descriptor text.
class SecretList {
 public:
  void AddBytes(const std::string& bytes) {
    if (bytes.empty()) return;
    const std::string hex = forge::HexEncode(bytes);
    m_forms.push_back(hex);
    m_forms.push_back(Upper(hex));
    m_forms.push_back(forge::Base64Encode(bytes));
  }
  void AddText(const std::string& text) {
    if (!text.empty()) m_forms.push_back(text);
  }
  // The first form found in the output, or empty.
  std::string FoundIn(const std::string& output) const {
    for (const std::string& form : m_forms) {
      if (output.find(form) != std::string::npos) return form;
    }
    return "";
  }
  size_t size() const { return m_forms.size(); }

 private:
  std::vector<std::string> m_forms;
};

std::map<std::string, Json::Value> ModulesByName(const Json::Value& document) {
  std::map<std::string, Json::Value> modules;
  for (const Json::Value& m : document["modules"]) modules[m["name"].asString()] = m;
  return modules;
}

uint64_t SizeOf(const fs::path& p) { return fs::file_size(p); }

uint64_t SizeBelow(const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

forge::NextListedFile Listed(const std::string& fileName, const std::string& path,
                             const std::string& data) {
  forge::NextListedFile file;
  file.fileName = fileName;
  file.path = path;
  file.data = data;
  return file;
}

forge::ClassicFile TarFile(const std::string& name, const std::string& text) {
  return {name, forge::ClassicPayload::Tar({forge::TarEntry::File("a.txt", text)})};
}

class CliInfoClassic : public ::testing::Test {
 protected:
  void SetUp() override {
    forge::ClassicBackup plan;
    plan.keys.keyCase = forge::ClassicKeyCase::A;
    plan.keys.password = "info-secret-pw";
    plan.keys.withCheckMsg = false;  // the table of password checks below adds its own
    plan.encryptType = 1;
    plan.headerColumns = {{"version", "String", "3.0"},
                          {"BackupVersion", "Integer", "12"},
                          {"other", "String", "not a version"}};
    plan.modules = {
        {"com.example.app", forge::ClassicLayout::Tar, {TarFile("", "app")}},
        {"com.example.parts",
         forge::ClassicLayout::Parts,
         {TarFile("part.1.tar", "one"), TarFile("part.2.tar", "two"),
          TarFile("part.3.tar", "three")}},
        {"com.tencent.mm", forge::ClassicLayout::Tar, {TarFile("", "main")}},
        {"com.tencent.mm", forge::ClassicLayout::TwinTar, {TarFile("", "twin")}},
        {"contacts",
         forge::ClassicLayout::Db,
         {{"", forge::ClassicPayload::Raw("SQLite format 3", 5000, 7)}},
         forge::kSystemDataTable},
        {"photo", forge::ClassicLayout::Tar, {TarFile("", "pic")}, forge::kMediaTable},
        {"com.gone.app", forge::ClassicLayout::Tar, {TarFile("", "gone")}},
        {"com.fifo.app", forge::ClassicLayout::Tar, {TarFile("", "fifo")}},
    };
    backup = dir / "classic";
    written = forge::WriteClassicBackup(backup, plan);
    fs::remove(backup / "com.gone.app.tar");
    fs::remove(backup / "com.fifo.app.tar");
    ASSERT_EQ(mkfifo((backup / "com.fifo.app.tar").c_str(), 0600), 0);

    secrets.AddText(plan.keys.password);
    secrets.AddText(written.keys.perBackupKey);
    secrets.AddText(written.keys.pwKeySalt);
    secrets.AddText(written.keys.pwKeySalt.substr(0, 32));
    secrets.AddText(written.keys.pwKeySalt.substr(32));
    secrets.AddBytes(written.keys.perBackupKeyPlain);
    for (const auto& [name, keys] : written.modules) {
      secrets.AddText(keys.encMsgV3);
      secrets.AddText(forge::HexEncode(keys.salt.substr(0, 16)));  // its checkMsgV3
      secrets.AddBytes(keys.salt);
      secrets.AddBytes(keys.iv);
      secrets.AddBytes(keys.fileKey);
    }
  }

  forge::TempDir dir;
  fs::path backup;
  forge::ClassicBackupFiles written;
  SecretList secrets;
};

TEST_F(CliInfoClassic, JsonDocumentMatchesWhatWasWritten) {
  const CliResult r = RunCli({"info", "--json", backup.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json::Value d = ParseDocument(r.out);
  EXPECT_EQ(d["generation"], "classic");
  EXPECT_EQ(d["descriptor"], "info.xml");
  EXPECT_EQ(d["productBrand"], "HUAWEI");
  EXPECT_EQ(d["productModel"], "ELS-AN00");
  EXPECT_EQ(d["osVersion"], "12");
  ASSERT_EQ(d["backupVersions"].size(), 2u) << d["backupVersions"];
  EXPECT_EQ(d["backupVersions"][0]["name"], "version");
  EXPECT_EQ(d["backupVersions"][0]["value"], "3.0");
  EXPECT_EQ(d["backupVersions"][1]["name"], "BackupVersion");
  EXPECT_EQ(d["backupVersions"][1]["value"], "12");
  EXPECT_EQ(d["encryptType"], 1);
  EXPECT_EQ(d["cipher"], "AES-256-GCM");
  EXPECT_EQ(d["keyCase"], "A");
  EXPECT_EQ(d["openSslMode"], false);
  EXPECT_EQ(d["passwordCheck"]["carried"], true);
  EXPECT_EQ(d["passwordCheck"]["wrappedKeyTag"], true);
  EXPECT_EQ(d["passwordCheck"]["checkMsg"], false);

  const std::map<std::string, Json::Value> modules = ModulesByName(d);
  ASSERT_EQ(modules.size(), 7u) << d["modules"];

  struct Expected {
    const char* name;
    const char* table;
    const char* kind;
    std::string path;
    uint64_t size;
  };
  const std::vector<Expected> cases = {
      {"com.example.app", "BackupFileModuleInfo", "file", "com.example.app.tar",
       SizeOf(backup / "com.example.app.tar")},
      {"com.example.parts", "BackupFileModuleInfo", "parts-folder", "com.example.parts_appDataTar",
       SizeBelow(backup / "com.example.parts_appDataTar")},
      {"com.tencent.mm", "BackupFileModuleInfo", "file", "com.tencent.mm.tar",
       SizeOf(backup / "com.tencent.mm.tar")},
      {"contacts", "BackupFileModuleInfo_SystemData", "file", "contacts.db",
       SizeOf(backup / "contacts.db")},
      {"photo", "BackupFileModuleInfo_Media", "file", "photo.tar", SizeOf(backup / "photo.tar")},
      {"com.gone.app", "BackupFileModuleInfo", "not-found", "", 0},
      // A FIFO has no size to give, and is never opened.
      {"com.fifo.app", "BackupFileModuleInfo", "file", "com.fifo.app.tar", 0},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(modules.count(e.name), 1u);
    const Json::Value& m = modules.at(e.name);
    EXPECT_EQ(m["table"], e.table);
    EXPECT_FALSE(m.isMember("appName"));
    EXPECT_EQ(m["data"]["kind"], e.kind);
    if (std::string(e.kind) == "not-found") {
      EXPECT_FALSE(m["data"].isMember("path"));
      continue;
    }
    EXPECT_EQ(m["data"]["path"], e.path);
    EXPECT_EQ(m["data"]["storedSize"].asUInt64(), e.size);
  }
  EXPECT_EQ(modules.at("com.example.parts")["data"]["parts"], 3);
  EXPECT_EQ(modules.at("com.tencent.mm")["twinData"]["path"], "com.tencent.mm#TwinApp.tar");
  EXPECT_EQ(modules.at("com.tencent.mm")["twinData"]["storedSize"].asUInt64(),
            SizeOf(backup / "com.tencent.mm#TwinApp.tar"));
  EXPECT_FALSE(modules.at("com.example.app").isMember("twinData"));
}

TEST_F(CliInfoClassic, TextsNameEveryFact) {
  const CliResult r = RunCli({"info", backup.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::set<std::string> lines = LineSet(r.out);
  const std::string partsSize = std::to_string(SizeBelow(backup / "com.example.parts_appDataTar"));
  for (const std::string& expected : std::vector<std::string>{
           "generation: classic (info.xml)",
           "phone brand: HUAWEI",
           "phone model: ELS-AN00",
           "OS version: 12",
           "backup version: 3.0",
           "backup BackupVersion: 12",
           "encryption type: 1 (AES-256-GCM)",
           "key case: A, OpenSSL mode off",
           "password check: wrapped-key tag",
           "modules: 7",
           "module: com.example.parts",
           "  table: BackupFileModuleInfo_SystemData",
           "  data: parts folder com.example.parts_appDataTar (3 parts)",
           "  stored size: " + partsSize + " bytes",
           "  twin data: single file com.tencent.mm#TwinApp.tar",
           "  data: not found",
       }) {
    EXPECT_EQ(lines.count(expected), 1u) << expected << "\n" << r.out;
  }
  EXPECT_EQ(lines.count("backup other: not a version"), 0u);
}

TEST_F(CliInfoClassic, NoKeyMaterialInAnyOutput) {
  ASSERT_GT(secrets.size(), 30u);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", backup.string()},
        std::vector<std::string>{"info", "--json", backup.string()},
        std::vector<std::string>{"list", "--json", backup.string()}}) {
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(secrets.FoundIn(r.out + r.err), "") << args[0] << " " << args[1];
  }
}

// The runs that use the keys: extract (one app type and --all) and verify, as texts and as
// documents. Each document parses.
void ExpectNoKeyMaterialInRuns(const fs::path& backup, const fs::path& scratch,
                               const std::string& password, const std::string& appType,
                               const SecretList& secrets) {
  const std::string out = (scratch / "out").string();
  const std::vector<std::vector<std::string>> runs = {
      {"extract", backup.string(), appType, out + "1"},
      {"extract", "--json", backup.string(), appType, out + "2"},
      {"extract", "--verbose", backup.string(), "--all", out + "3", "--twins", "yes"},
      {"extract", "--json", backup.string(), "--all", out + "4", "--twins", "yes"},
      {"verify", backup.string(), "--all"},
      {"verify", "--json", backup.string(), "--all"},
  };
  for (const std::vector<std::string>& args : runs) {
    std::string command;
    for (const std::string& arg : args) command += arg + " ";
    SCOPED_TRACE(command);
    const CliResult r = RunCli(args, {"VANTORIX_PASSWORD=" + password});
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.exitCode << r.out << r.err;
    EXPECT_EQ(secrets.FoundIn(r.out + r.err), "");
    if (args[1] == "--json") ParseDocument(r.out);
  }
}

TEST_F(CliInfoClassic, NoKeyMaterialInTheRunsOutputs) {
  fs::remove(backup / "com.fifo.app.tar");  // a run would wait on it for a writer
  ExpectNoKeyMaterialInRuns(backup, dir.path(), "info-secret-pw", "com.example.parts", secrets);
}

TEST(CliInfo, OpenSslModeCaseBAndCheckMsg) {
  struct Case {
    forge::ClassicKeyCase keyCase;
    bool openSslMode;
    const char* checkMsg;  // a BackupFilesTypeInfo column, written into info.xml
    const char* expectedCase;
    bool wrappedKeyTag;
    bool checkMsgCarried;
  };
  const std::string validCheck(128, 'a');
  const std::vector<Case> cases = {
      {forge::ClassicKeyCase::A, true, "", "A", true, false},
      {forge::ClassicKeyCase::B, false, validCheck.c_str(), "B", false, true},
      {forge::ClassicKeyCase::C, false, "abc", "C", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedCase);
    forge::TempDir dir;
    forge::ClassicBackup plan;
    plan.keys.keyCase = c.keyCase;
    plan.keys.openSslMode = c.openSslMode;
    plan.keys.encryptOpenSSL = c.keyCase != forge::ClassicKeyCase::C;
    plan.modules = {{"com.example.app", forge::ClassicLayout::Tar, {TarFile("", "x")}}};
    const forge::ClassicBackupFiles files = forge::WriteClassicBackup(dir.path(), plan);
    if (*c.checkMsg != '\0') {
      // The checkMsg column goes beside the other key material of its row.
      std::string xml = clitest::ReadWholeFile(dir / "info.xml");
      const std::string anchor = "<column name=\"pwkey_salt\">";
      const size_t at = xml.find(anchor);
      ASSERT_NE(at, std::string::npos);
      xml.insert(at, std::string("<column name=\"checkMsg\"><value String=\"") + c.checkMsg +
                         "\"/></column>");
      forge::WriteDescriptorFile(dir / "info.xml", xml);
    }
    const CliResult r = RunCli({"info", "--json", dir.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json::Value d = ParseDocument(r.out);
    EXPECT_EQ(d["keyCase"], c.expectedCase);
    EXPECT_EQ(d["openSslMode"], c.openSslMode);
    EXPECT_EQ(d["cipher"], "AES-256-CTR");
    EXPECT_EQ(d["passwordCheck"]["wrappedKeyTag"], c.wrappedKeyTag);
    EXPECT_EQ(d["passwordCheck"]["checkMsg"], c.checkMsgCarried);
    EXPECT_EQ(d["passwordCheck"]["carried"], c.wrappedKeyTag || c.checkMsgCarried);
  }
}

class CliInfoNext : public ::testing::Test {
 protected:
  void SetUp() override {
    forge::NextBackupPlan plan;
    plan.keys.password = "next-secret-pw";
    plan.encryptionType = 1;
    plan.headerMembers["backupVersion"] = "5.0";
    plan.headerMembers["versionCode"] = 3;
    plan.headerMembers["deviceName"] = "not a version";

    forge::NextModule main;
    main.moduleName = "com.example.next";
    main.files = {Listed("f1", "data/a.txt", "alpha"), Listed("f2", "data/b.txt", "beta")};
    forge::NextModule twin = main;
    twin.appIndex = 1;
    twin.files = {Listed("g1", "data/c.txt", "gamma")};
    forge::NextModule plain;
    plain.moduleName = "com.plain.list";
    plain.moduleType = "data";
    plain.plainManageJson = true;
    plain.files = {Listed("p1", "x", "1"), Listed("p2", "y", "2"), Listed("p3", "z", "3")};
    forge::NextModule gone;
    gone.moduleName = "com.gone.next";
    gone.writeFolder = false;
    plan.modules = {main, twin, plain, gone};

    backup = dir / "next";
    written = forge::WriteNextBackup(backup, plan);

    secrets.AddText(plan.keys.password);
    secrets.AddText(written.keys.backupKey);
    secrets.AddText(written.keys.backupSalt);
    secrets.AddText(written.keys.backupIv);
    secrets.AddBytes(written.keys.backupKeyPlain);
    for (const forge::NextModuleKeys& keys : written.moduleKeys) {
      secrets.AddText(keys.encryptionSalt);
      secrets.AddText(keys.encryptionIv);
      secrets.AddBytes(keys.salt);
      secrets.AddBytes(keys.iv);
      secrets.AddBytes(keys.fileKey);
    }
  }

  forge::TempDir dir;
  fs::path backup;
  forge::WrittenNextBackup written;
  SecretList secrets;
};

TEST_F(CliInfoNext, JsonDocumentMatchesWhatWasWritten) {
  const CliResult r = RunCli({"info", "--json", backup.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json::Value d = ParseDocument(r.out);
  EXPECT_EQ(d["generation"], "NEXT");
  EXPECT_EQ(d["descriptor"], ".info.json");
  EXPECT_EQ(d["productBrand"], "HUAWEI");
  EXPECT_EQ(d["productModel"], "ALN-AL00");
  EXPECT_FALSE(d.isMember("osVersion"));
  EXPECT_FALSE(d.isMember("openSslMode"));
  // JsonCpp keeps object members by name.
  ASSERT_EQ(d["backupVersions"].size(), 2u) << d["backupVersions"];
  EXPECT_EQ(d["backupVersions"][0]["name"], "backupVersion");
  EXPECT_EQ(d["backupVersions"][0]["value"], "5.0");
  EXPECT_EQ(d["backupVersions"][1]["name"], "versionCode");
  EXPECT_EQ(d["backupVersions"][1]["value"], "3");
  EXPECT_EQ(d["encryptType"], 1);
  EXPECT_EQ(d["cipher"], "AES-256-GCM");
  EXPECT_EQ(d["keyCase"], "NEXT");
  EXPECT_EQ(d["passwordCheck"]["carried"], true);
  EXPECT_EQ(d["passwordCheck"]["wrappedKeyTag"], true);

  const std::map<std::string, Json::Value> modules = ModulesByName(d);
  ASSERT_EQ(modules.size(), 4u) << d["modules"];
  struct Expected {
    const char* name;
    const char* appName;
    const char* kind;
    std::string path;
    int listed;  // -1: the list is encrypted
  };
  for (const Expected& e : std::vector<Expected>{
           {"com.example.next", "com.example.next", "next-folder", "files/app/com.example.next",
            -1},
           {"com.example.next_1", "com.example.next", "next-folder",
            "files/app/com.example.next_1", -1},
           {"com.plain.list", "com.plain.list", "next-folder", "files/data/com.plain.list", 3},
           {"com.gone.next", "com.gone.next", "not-found", "", -1},
       }) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(modules.count(e.name), 1u);
    const Json::Value& m = modules.at(e.name);
    EXPECT_EQ(m["table"], "BackupFileModuleInfo");
    EXPECT_EQ(m["appName"], e.appName);
    EXPECT_EQ(m["data"]["kind"], e.kind);
    EXPECT_FALSE(m.isMember("twinData"));
    if (std::string(e.kind) == "not-found") continue;
    EXPECT_EQ(m["data"]["path"], e.path);
    EXPECT_EQ(m["data"]["storedSize"].asUInt64(), SizeBelow(backup / e.path));
    EXPECT_EQ(m["data"].isMember("listedFiles"), e.listed >= 0);
    if (e.listed >= 0) {
      EXPECT_EQ(m["data"]["listedFiles"], e.listed);
    }
  }
  // The locator's note about the missing folder stays off the document.
  EXPECT_NE(r.err.find("module path not exists("), std::string::npos) << r.err;
}

TEST_F(CliInfoNext, TextsAndNoKeyMaterial) {
  const CliResult text = RunCli({"info", backup.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  const std::set<std::string> lines = LineSet(text.out);
  for (const char* expected : {"generation: NEXT (.info.json)", "key case: NEXT",
                               "password check: wrapped-key tag", "module: com.example.next_1",
                               "  app name: com.example.next",
                               "  data: NEXT folder files/app/com.example.next (list encrypted)",
                               "  data: NEXT folder files/data/com.plain.list (3 listed files)",
                               "backup backupVersion: 5.0"}) {
    EXPECT_EQ(lines.count(expected), 1u) << expected << "\n" << text.out;
  }
  EXPECT_EQ(lines.count("OS version: "), 0u);
  const CliResult json = RunCli({"info", "--json", backup.string()});
  ASSERT_GT(secrets.size(), 20u);
  EXPECT_EQ(secrets.FoundIn(text.out + text.err), "");
  EXPECT_EQ(secrets.FoundIn(json.out + json.err), "");
}

TEST_F(CliInfoNext, NoKeyMaterialInTheRunsOutputs) {
  ExpectNoKeyMaterialInRuns(backup, dir.path(), "next-secret-pw", "com.example.next", secrets);
}

TEST(CliInfo, RefusedFolders) {
  forge::TempDir dir;
  fs::create_directories(dir / "empty");
  forge::WriteDescriptorFile(dir / "broken" / "info.xml", "");
  struct Case {
    const char* folder;
    int exitCode;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {"empty", 2, "请选择包含info.xml或.info.json的备份目录！"},
           {"broken", 1, "配置文件解析失败！"},
       }) {
    SCOPED_TRACE(c.folder);
    const CliResult text = RunCli({"info", (dir / c.folder).string()});
    EXPECT_EQ(text.exitCode, c.exitCode);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, std::string(c.message) + "\n");
    const CliResult json = RunCli({"info", "--json", (dir / c.folder).string()});
    EXPECT_EQ(json.exitCode, c.exitCode);
    EXPECT_EQ(ParseDocument(json.out)["error"], c.message);
    EXPECT_EQ(json.err, std::string(c.message) + "\n");
  }
}

}  // namespace
