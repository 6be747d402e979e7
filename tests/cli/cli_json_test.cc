// The --json documents of extract (single and --all) against what the forge wrote and what the
// texts of the same run say: every item not written with its path, stored file, entry name and
// reason, the damaged files by name, the overruled password check; names that are not UTF-8
// still give a document that parses. And the texts of --all name each entry's items as its
// single run does.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "forge/classic_backup.h"
#include "forge/damage.h"
#include "forge/descriptor_writer.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using clitest::CliResult;
using clitest::RunCli;
using forge::TarEntry;
using forge::TarEntryType;

constexpr char kPassword[] = "json 密码";
const std::vector<std::string> kEnv = {std::string("VANTORIX_PASSWORD=") + kPassword};
constexpr char kModule[] = "com.example.app";
// Inside the data of the big file, far from every tar header: the archive still unpacks.
constexpr int64_t kDamagedByte = 600000;
// A tar entry name that is not UTF-8, and how a document gives it.
const std::string kMalformedName = "\xff\xfe-link";
const std::string kMalformedAsUtf8 = "\xEF\xBF\xBD\xEF\xBF\xBD-link";

// Whether the bytes are well-formed UTF-8 (JsonCpp's reader takes any bytes in a string; a
// stricter reader would refuse the document).
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2
                          : lead >= 0xE0 && lead < 0xF0                ? 3
                          : lead >= 0xF0 && lead < 0xF5                ? 4
                                                                       : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

Json::Value Parse(const std::string& text) {
  EXPECT_TRUE(IsUtf8(text)) << text;
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << "\n" << text;
  return value;
}

forge::ClassicFile Tar(std::vector<TarEntry> entries) {
  forge::ClassicFile f;
  f.payload = forge::ClassicPayload::Tar(std::move(entries));
  return f;
}

// Four entries written (the second of two names that become one file name under another
// name), one that a folder in the way fails, and four passed over by rule.
std::vector<TarEntry> EntriesWithItems() {
  return {TarEntry::File("a.txt", "A"),
          TarEntry::Generated("big.bin", 1 << 20, 3),
          TarEntry::File("q?", "Q1"),
          TarEntry::File("q*", "Q2"),
          TarEntry::File("b.txt", "B"),
          TarEntry::Node(TarEntryType::Symlink, "link", "/etc/passwd"),
          TarEntry::Node(TarEntryType::CharDevice, "dev"),
          TarEntry::File("sub/../../up.txt", "U"),
          TarEntry::Node(TarEntryType::Symlink, kMalformedName, "a.txt")};
}

// An expected item: its kind, its path below the module's files, its reason, and its entry
// name where that is not the path.
struct ItemCase {
  const char* kind;
  std::string name;
  std::string reason;
  std::string entryName = "";
};

const std::vector<ItemCase> kItems = {
    {"failed", "b.txt", "Is a directory"},
    {"passed-over", "link", "symbolic link"},
    {"passed-over", "dev", "device"},
    {"passed-over", "sub/../../up.txt", "name climbs out with .."},
    {"renamed", "q_~2", "its path was taken(q_)", "q*"},
};

// Checks the items of a run's object against the table: each once, with the stored file and the
// entry name; the entry whose name is not UTF-8 is passed over under its U+FFFD form.
void ExpectItems(const Json::Value& run, const std::string& module, const std::string& source) {
  const std::string below = module + "/" + module + "/";
  std::map<std::string, Json::Value> byPath;
  for (const Json::Value& item : run["items"]) byPath[item["path"].asString()] = item;
  ASSERT_EQ(run["items"].size(), kItems.size() + 1) << run["items"];
  for (const ItemCase& c : kItems) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(byPath.count(below + c.name), 1u) << run["items"];
    const Json::Value& item = byPath.at(below + c.name);
    EXPECT_EQ(item["kind"], c.kind);
    EXPECT_EQ(item["source"], source);
    EXPECT_EQ(item["entryName"], c.entryName.empty() ? c.name : c.entryName);
    EXPECT_EQ(item["reason"], c.reason);
  }
  bool malformedSeen = false;
  for (const Json::Value& item : run["items"]) {
    if (item["entryName"] != kMalformedAsUtf8) continue;
    malformedSeen = true;
    EXPECT_EQ(item["kind"], "passed-over");
    EXPECT_EQ(item["reason"], "symbolic link");
    EXPECT_EQ(item["source"], source);
  }
  EXPECT_TRUE(malformedSeen) << run["items"];
  EXPECT_EQ(run["failed"], 1);
  EXPECT_EQ(run["passedOver"], 4);
  EXPECT_EQ(run["renamed"], 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CliJsonRun : public ::testing::Test {
 protected:
  // A GCM backup of one module with items not written and one damaged stored file.
  void SetUp() override {
    forge::ClassicBackup plan;
    plan.keys.password = kPassword;
    plan.encryptType = 1;
    plan.modules.push_back({kModule, forge::ClassicLayout::Tar, {Tar(EntriesWithItems())}});
    backup = dir / "backup";
    forge::WriteClassicBackup(backup, plan);
    forge::FlipStoredByte(backup / (std::string(kModule) + ".tar"), kDamagedByte);
  }

  // The run into `out`, with a folder in the way of b.txt.
  CliResult Extract(const fs::path& out, std::vector<std::string> extra) {
    fs::create_directories(out / kModule / kModule / "b.txt");
    std::vector<std::string> args{"extract", backup.string(), kModule, out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCli(args, kEnv);
  }

  forge::TempDir dir;
  fs::path backup;
};

TEST_F(CliJsonRun, ExtractDocumentHoldsWhatTheTextsSay) {
  const CliResult text = Extract(dir / "text", {"--verbose"});
  const CliResult json = Extract(dir / "json", {"--json"});
  ASSERT_EQ(text.exitCode, 3) << text.out << text.err;
  EXPECT_EQ(json.exitCode, 3) << json.out << json.err;
  const Json::Value d = Parse(json.out);

  EXPECT_EQ(d["entry"], kModule);
  EXPECT_EQ(d["outcome"], "counted");
  EXPECT_EQ(d["files"], 4);
  // The final message, whose last line is the text form's last line.
  EXPECT_EQ(clitest::LastLine(d["message"].asString()), clitest::LastLine(text.out));
  EXPECT_EQ(clitest::LastLine(text.out), "导出完毕，共导出4个文件！");
  EXPECT_EQ(d["checks"]["verified"], 0);
  EXPECT_EQ(d["checks"]["damaged"], 1);
  EXPECT_EQ(d["checks"]["unchecked"], 0);
  ASSERT_EQ(d["damagedFiles"].size(), 1u);
  EXPECT_EQ(d["damagedFiles"][0], std::string(kModule) + ".tar");
  EXPECT_EQ(d["passwordCheckOverruled"], false);
  EXPECT_FALSE(d.isMember("appTypes"));
  ExpectItems(d, kModule, std::string(kModule) + ".tar");

  // Every item the texts name, the document names, under the same path.
  const std::string below = std::string(kModule) + "/" + kModule + "/";
  EXPECT_NE(text.err.find("校验失败（内容可能已损坏，仍已导出）：" + d["damagedFiles"][0].asString() +
                          "\n"),
            std::string::npos)
      << text.err;
  for (const Json::Value& item : d["items"]) {
    if (item["entryName"] == kMalformedAsUtf8) continue;  // the text gives its bytes
    const std::string label = item["kind"] == "failed"        ? "未能写入："
                              : item["kind"] == "renamed" ? "改名写入："
                                                          : "按规则跳过：";
    const std::string line =
        label + item["path"].asString() + " (" + item["reason"].asString() + ")\n";
    EXPECT_NE(text.err.find(line), std::string::npos) << line << text.err;
  }
}

TEST_F(CliJsonRun, RefusedRunsGiveOneDocument) {
  struct Case {
    const char* what;
    std::string appType;
    std::string password;
    const char* outcome;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {"wrong password", kModule, "not the password", "wrong-password",
            "备份密码错误，解压终止！"},
           {"no such app type", "com.not.there", kPassword, "not-found",
            "备份文件不存在，解压终止！"},
       }) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir / c.outcome;
    const CliResult r = RunCli({"extract", "--json", backup.string(), c.appType, out.string()},
                               {"VANTORIX_PASSWORD=" + c.password});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const Json::Value d = Parse(r.out);
    EXPECT_EQ(d["entry"], c.appType);
    EXPECT_EQ(d["outcome"], c.outcome);
    EXPECT_EQ(d["files"], 0);
    EXPECT_EQ(d["message"], c.message);
    EXPECT_EQ(d["items"].size(), 0u);
    EXPECT_EQ(d.isMember("appTypes"), std::string(c.outcome) == "not-found");
    if (d.isMember("appTypes")) {
      EXPECT_EQ(d["appTypes"], Parse("[\"com.example.app\"]"));
    }
    EXPECT_FALSE(fs::exists(out));
  }
}

// A checkMsg that does not fit a password the key trial accepts: the texts note it on standard
// error, the documents carry it.
TEST(CliJson, OverruledPasswordCheck) {
  forge::TempDir dir;
  forge::ClassicBackup plan;
  plan.keys.password = kPassword;
  plan.modules.push_back({kModule, forge::ClassicLayout::Tar, {Tar({TarEntry::File("a", "A")})}});
  plan.modules.push_back(
      {"com.example.other", forge::ClassicLayout::Tar, {Tar({TarEntry::File("o", "O")})}});
  const fs::path backup = dir / "backup";
  forge::WriteClassicBackup(backup, plan);
  std::string xml = clitest::ReadWholeFile(backup / "info.xml");
  const std::string anchor = "name=\"checkMsg\"><value String=\"";
  const size_t at = xml.find(anchor);
  ASSERT_NE(at, std::string::npos);
  char& digit = xml[at + anchor.size()];
  digit = digit == '0' ? '1' : '0';
  forge::WriteDescriptorFile(backup / "info.xml", xml);

  const std::string note = "备份的密码校验值不符，但密码能解开备份的文件：已继续。\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // the output folder is added
    int runs;                       // objects in "modules"; 0: a single run's document
  };
  for (const Case& c : std::vector<Case>{
           {"single", {"extract", backup.string(), kModule}, 0},
           {"all", {"extract", backup.string(), "--all"}, 2},
       }) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.push_back((dir / (std::string(c.what) + "-text")).string());
    const CliResult text = RunCli(args, kEnv);
    EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
    EXPECT_EQ(text.err, note);
    args.back() = (dir / (std::string(c.what) + "-json")).string();
    args.push_back("--json");
    const CliResult json = RunCli(args, kEnv);
    EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
    EXPECT_EQ(json.err, "");
    const Json::Value d = Parse(json.out);
    EXPECT_EQ(d["passwordCheckOverruled"], true);
    ASSERT_EQ(d["modules"].size(), static_cast<Json::ArrayIndex>(c.runs));
    for (const Json::Value& m : d["modules"]) EXPECT_EQ(m["passwordCheckOverruled"], true) << m;
  }
  const CliResult verify = RunCli({"verify", "--json", backup.string(), "--all"}, kEnv);
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.err, "");
  EXPECT_EQ(Parse(verify.out)["passwordCheckOverruled"], true);
}

// --all: each entry's object carries its own items and damaged files; the texts name them after
// that entry's line, as its single run does.
class CliJsonAll : public ::testing::Test {
 protected:
  void SetUp() override {
    forge::ClassicBackup plan;
    plan.keys.password = kPassword;
    plan.encryptType = 1;
    plan.modules.push_back({kModule, forge::ClassicLayout::Tar, {Tar(EntriesWithItems())}});
    plan.modules.push_back({kSound, forge::ClassicLayout::Tar,
                            {Tar({TarEntry::File("s.txt", "S"), TarEntry::File("t.txt", "T")})}});
    plan.modules.push_back({kDamaged, forge::ClassicLayout::Tar,
                            {Tar({TarEntry::Generated("big.bin", 1 << 20, 4)})}});
    backup = dir / "backup";
    forge::WriteClassicBackup(backup, plan);
  }

  CliResult ExtractAll(const fs::path& out, const std::vector<std::string>& extra) {
    fs::create_directories(out / kModule / kModule / "b.txt");
    std::vector<std::string> args{"extract", backup.string(), "--all", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCli(args, kEnv);
  }

  static constexpr char kSound[] = "com.example.sound";
  static constexpr char kDamaged[] = "com.example.damaged";
  forge::TempDir dir;
  fs::path backup;
};

TEST_F(CliJsonAll, EveryEntryCarriesItsItemsAndDamagedFiles) {
  forge::FlipStoredByte(backup / (std::string(kDamaged) + ".tar"), kDamagedByte);
  const CliResult r = ExtractAll(dir / "out", {"--json"});
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  const Json::Value d = Parse(r.out);
  EXPECT_EQ(d["outcome"], "with-problems");
  EXPECT_EQ(d["files"], 4 + 2 + 1);
  EXPECT_EQ(d["message"], "导出完毕，共导出7个文件！");
  EXPECT_EQ(d["passwordCheckOverruled"], false);
  ASSERT_EQ(d["modules"].size(), 3u);
  std::map<std::string, Json::Value> modules;
  for (const Json::Value& m : d["modules"]) modules[m["entry"].asString()] = m;
  ASSERT_EQ(modules.size(), 3u);

  const Json::Value& items = modules[kModule];
  EXPECT_EQ(items["outcome"], "counted");
  EXPECT_EQ(items["files"], 4);
  EXPECT_EQ(items["damagedFiles"].size(), 0u);
  EXPECT_EQ(items["checks"]["verified"], 1);
  ExpectItems(items, kModule, std::string(kModule) + ".tar");

  const Json::Value& sound = modules[kSound];
  EXPECT_EQ(sound["files"], 2);
  EXPECT_EQ(sound["items"].size(), 0u);
  EXPECT_EQ(sound["failed"], 0);
  EXPECT_EQ(sound["passedOver"], 0);
  EXPECT_EQ(sound["renamed"], 0);
  EXPECT_EQ(sound["damagedFiles"].size(), 0u);
  EXPECT_EQ(sound["message"], "导出完毕，共导出2个文件！");

  const Json::Value& damaged = modules[kDamaged];
  EXPECT_EQ(damaged["files"], 1);
  EXPECT_EQ(damaged["checks"]["damaged"], 1);
  EXPECT_EQ(damaged["damagedFiles"], Parse("[\"com.example.damaged.tar\"]"));
  EXPECT_EQ(damaged["items"].size(), 0u);
}

TEST_F(CliJsonAll, TextsNameEachEntrysItemsAfterItsLine) {
  struct Case {
    const char* what;
    bool damage;
    bool verbose;
    // Lines of standard error, in order; "<>" stands for the first module's files.
    std::vector<std::string> err;
  };
  const std::string damagedLine = "校验失败（内容可能已损坏，仍已导出）：com.example.damaged.tar";
  const std::vector<Case> cases = {
      // A folder in the way is a file not written: exit 3 as for the single run.
      {"folder in the way", false, false,
       {"未能写入：<>b.txt (Is a directory)", "按规则跳过4项。",
        "改名写入：<>q_~2 (its path was taken(q_))"}},
      {"verbose", false, true,
       {"未能写入：<>b.txt (Is a directory)", "按规则跳过：<>link (symbolic link)",
        "按规则跳过：<>dev (device)", "按规则跳过：<>sub/../../up.txt (name climbs out with ..)",
        "按规则跳过：<>" + kMalformedAsUtf8 + " (symbolic link)", "按规则跳过4项。",
        "改名写入：<>q_~2 (its path was taken(q_))"}},
      {"and a damaged file", true, false,
       {"未能写入：<>b.txt (Is a directory)", "按规则跳过4项。",
        "改名写入：<>q_~2 (its path was taken(q_))", damagedLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir scratch;
    const fs::path copy = scratch / "backup";
    fs::copy(backup, copy, fs::copy_options::recursive);
    if (c.damage) forge::FlipStoredByte(copy / (std::string(kDamaged) + ".tar"), kDamagedByte);
    fs::create_directories(scratch / "out" / kModule / kModule / "b.txt");
    std::vector<std::string> args{"extract", copy.string(), "--all", (scratch / "out").string()};
    if (c.verbose) args.push_back("--verbose");
    const CliResult r = RunCli(args, kEnv);
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    std::vector<std::string> expected;
    for (std::string line : c.err) {
      const size_t at = line.find("<>");
      if (at != std::string::npos) line.replace(at, 2, std::string(kModule) + "/" + kModule + "/");
      expected.push_back(line);
    }
    EXPECT_EQ(Lines(r.err), expected) << r.err;
    // Per entry its line, in list order (by name), then the total; the core's notes stand
    // between them.
    std::vector<std::string> entryLines;
    for (const std::string& line : Lines(r.out)) {
      for (const std::string name : {kModule, kDamaged, kSound}) {
        if (line.rfind(name + "：", 0) == 0) entryLines.push_back(line);
      }
    }
    ASSERT_EQ(entryLines.size(), 3u) << r.out;
    EXPECT_EQ(entryLines[0], std::string(kModule) + "：导出完毕，共导出4个文件！");
    EXPECT_EQ(entryLines[1].rfind(std::string(kDamaged) + "：", 0), 0u) << entryLines[1];
    EXPECT_EQ(entryLines[2], std::string(kSound) + "：导出完毕，共导出2个文件！");
    EXPECT_EQ(clitest::LastLine(r.out), "导出完毕，共导出7个文件！");
  }
}

// A descriptor's module name that is not UTF-8: every document still parses, the name with
// U+FFFD for its stray byte, the sound module beside it extracted and checked as always.
TEST(CliJson, ModuleNamesThatAreNotUtf8) {
  forge::TempDir dir;
  forge::NextBackupPlan plan;
  plan.keys.password = kPassword;
  for (const std::string& name :
       {std::string("com.example.next"), std::string("com.\xff.next")}) {
    forge::NextModule module;
    module.moduleName = name;
    forge::NextListedFile file;
    file.fileName = "f1";
    file.path = "data/a.txt";
    file.data = "alpha";
    module.files.push_back(file);
    plan.modules.push_back(module);
  }
  const fs::path backup = dir / "backup";
  forge::WriteNextBackup(backup, plan);
  const std::string shown = "com.\xEF\xBF\xBD.next";
  // The module's folder as the locator looks for it: the name converted, U+FFFD in its place.
  fs::rename(backup / "files/app/com.\xff.next", backup / "files/app" / shown);

  const CliResult list = RunCli({"list", "--json", backup.string()});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(Parse(list.out)["entries"], Parse("[\"com.example.next\", \"" + shown + "\"]"));

  const CliResult all =
      RunCli({"extract", "--json", backup.string(), "--all", (dir / "out").string()}, kEnv);
  EXPECT_EQ(all.exitCode, 0) << all.out << all.err;
  const Json::Value runs = Parse(all.out)["modules"];
  ASSERT_EQ(runs.size(), 2u) << all.out;
  for (const Json::Value& run : runs) {
    EXPECT_EQ(run["outcome"], "counted") << run;
    EXPECT_EQ(run["files"], 1) << run;
  }
  EXPECT_EQ(runs[1]["entry"], shown);

  const CliResult verify = RunCli({"verify", "--json", backup.string(), "--all"}, kEnv);
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  const Json::Value checked = Parse(verify.out)["modules"];
  ASSERT_EQ(checked.size(), 2u) << verify.out;
  EXPECT_EQ(checked[1]["entry"], shown);
  EXPECT_EQ(checked[1]["checks"]["verified"], 2);

  const CliResult single = RunCli(
      {"extract", "--json", backup.string(), "com.\xff.next", (dir / "single").string()}, kEnv);
  EXPECT_EQ(single.exitCode, 0) << single.out << single.err;
  EXPECT_EQ(Parse(single.out)["entry"], shown);
}

// --manifest with --json: the document says whether the manifest was written, and why not.
TEST(CliJson, TheManifestOfTheRun) {
  forge::TempDir dir;
  forge::ClassicBackup plan;
  plan.keys.password = kPassword;
  plan.modules.push_back({kModule, forge::ClassicLayout::Tar, {Tar({TarEntry::File("a", "A")})}});
  const fs::path backup = dir / "backup";
  forge::WriteClassicBackup(backup, plan);
  struct Case {
    const char* what;
    bool all;
    bool folderInTheWay;  // a folder where the manifest should go: it cannot be written
  };
  for (const Case& c : std::vector<Case>{
           {"single", false, false},
           {"single, not writable", false, true},
           {"all", true, false},
           {"all, not writable", true, true},
       }) {
    SCOPED_TRACE(c.what);
    forge::TempDir scratch;
    const fs::path manifest = scratch / "run.csv";
    if (c.folderInTheWay) fs::create_directories(manifest);
    std::vector<std::string> args = {"extract", "--json", backup.string()};
    if (c.all) {
      args.push_back("--all");
    } else {
      args.push_back(kModule);
    }
    args.insert(args.end(), {(scratch / "out").string(), "--manifest", manifest.string()});
    const CliResult r = RunCli(args, kEnv);
    EXPECT_EQ(r.exitCode, c.folderInTheWay ? 3 : 0) << r.out << r.err;
    const Json::Value m = Parse(r.out)["manifest"];
    EXPECT_EQ(m["file"], manifest.string());
    EXPECT_EQ(m["written"], !c.folderInTheWay);
    if (!c.folderInTheWay) {
      EXPECT_FALSE(m.isMember("error")) << m;
      EXPECT_TRUE(fs::is_regular_file(manifest));
      EXPECT_EQ(r.err, "");
      continue;
    }
    // The message of the texts, on standard error as well.
    EXPECT_EQ(m["error"].asString().rfind("无法写入清单文件：" + manifest.string() + "（", 0), 0u)
        << m;
    EXPECT_EQ(r.err, m["error"].asString() + "\n");
    EXPECT_TRUE(fs::is_directory(manifest));
  }
  const CliResult without =
      RunCli({"extract", "--json", backup.string(), kModule, (dir / "plain").string()}, kEnv);
  EXPECT_FALSE(Parse(without.out).isMember("manifest")) << without.out;
}

}  // namespace
