#include "extract/next_module.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "core/huawei_backup_handler.h"
#include "extract/archive_test_util.h"
#include "forge/descriptor_writer.h"
#include "forge/module_file.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"

namespace {

using namespace archive_test;
using forge::NextListedFile;

const char kModule[] = "com.example.app";

NextListedFile Listed(std::string fileName, std::string path, std::string data) {
  NextListedFile f;
  f.fileName = std::move(fileName);
  f.path = std::move(path);
  f.data = std::move(data);
  return f;
}

NextListedFile Timed(std::string fileName, std::string path, std::optional<Json::Value> atime,
                     std::optional<Json::Value> mtime) {
  NextListedFile f = Listed(std::move(fileName), path, "contents of " + path);
  f.atime = std::move(atime);
  f.mtime = std::move(mtime);
  return f;
}

forge::TarEntry TarFile(std::string name, std::string data) {
  forge::TarEntry e = forge::TarEntry::File(std::move(name), std::move(data));
  e.mtime = 1400000000;
  return e;
}

// A backup folder and an output folder; Extract runs a fresh handler over the backup.
struct NextCase {
  forge::TempDir backupDir, scratch;
  // Two levels down, so that a path climbing out of it still lands in the scratch folder.
  const fs::path outDir = scratch / "out" / "o";
  forge::WrittenNextBackup written;
  std::string password = "Passw0rd";

  explicit NextCase(const forge::NextBackupPlan& plan)
      : written(forge::WriteNextBackup(backupDir.path(), plan)) {}

  uint64_t Extract(const std::string& module, std::string* printed = nullptr) {
    HuaweiBackupHandler handler(P(backupDir.path()));
    handler.m_password = password;
    testing::internal::CaptureStdout();
    const uint64_t n = ExtractNextModule(handler, module, P(outDir));
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return n;
  }
  fs::path Out(const std::string& rel) const { return outDir / rel; }
};

forge::NextBackupPlan OneModule(std::vector<NextListedFile> files, int encryptionType = 1) {
  forge::NextBackupPlan plan;
  plan.encryptionType = encryptionType;
  forge::NextModule module;
  module.moduleName = kModule;
  module.files = std::move(files);
  plan.modules.push_back(std::move(module));
  return plan;
}

TEST(ExtractNextModule, WritesListedFilesToTheirPathsWithTheirTimes) {
  const std::time_t start = std::time(nullptr);
  struct Times {
    int64_t modified, accessed;  // 0: left as the writing made them
  };
  const std::map<std::string, Times> want = {
      {"data/a.txt", {1500000000, 1600000000}},
      {"data/only-atime.txt", {1650000000, 1650000000}},
      {"only-mtime.txt", {1660000000, 1660000000}},
      {"negative-and-fraction.txt", {0, 0}},
      {"fraction-falls-back.txt", {1700000000, 1700000000}},
      {"whole-real.txt", {1234567890, 1234567890}},
      {"after-2038.txt", {4102444800, 4102531200}},
      {"text-seconds.txt", {0, 0}},
      {"no-stat.txt", {0, 0}},
      {"stat-not-object.txt", {0, 0}},
      {"dir/sub_x.txt", {0, 0}},
  };
  std::vector<NextListedFile> files = {
      Timed("f1", "data/a.txt", 1600000000, 1500000000),
      Timed("f2", "data/only-atime.txt", 1650000000, std::nullopt),
      Timed("f3", "only-mtime.txt", std::nullopt, 1660000000),
      Timed("f4", "negative-and-fraction.txt", -5, 1.5),
      Timed("f5", "fraction-falls-back.txt", 1700000000, 1.5),
      Timed("f6", "whole-real.txt", 1234567890.0, std::nullopt),
      Timed("f7", "after-2038.txt", Json::Value(Json::UInt64{4102531200}),
            Json::Value(Json::UInt64{4102444800})),
      Timed("f8", "text-seconds.txt", "1500000000", "1500000000"),
      Listed("f9", "no-stat.txt", "contents of no-stat.txt"),
      Listed("f10", "stat-not-object.txt", "contents of stat-not-object.txt"),
      // Backslashes become folder separators and colons underscores.
      Listed("f11", "dir\\sub:x.txt", "contents of dir/sub_x.txt"),
  };
  files[9].stat = Json::Value(5);
  for (int type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    NextCase backup(OneModule(files, type));
    std::string printed;
    EXPECT_EQ(backup.Extract(kModule, &printed), want.size());
    EXPECT_EQ(printed, "");

    // Times first: reading a file moves its access time.
    for (const auto& [path, times] : want) {
      const fs::path file = backup.Out(std::string(kModule) + "/" + path);
      if (times.modified != 0) {
        EXPECT_EQ(ModifiedTime(file), times.modified) << path;
        EXPECT_EQ(AccessTime(file), times.accessed) << path;
      } else {
        EXPECT_GE(ModifiedTime(file), start) << path;
      }
    }
    std::map<std::string, std::string> tree = Tree(backup.outDir);
    EXPECT_EQ(tree[std::string(kModule) + "/manage.json"],
              forge::RenderJson(forge::ManageJsonValue(OneModule(files).modules[0])))
        << "the decrypted list stays beside the files";
    tree.erase(std::string(kModule) + "/manage.json");
    ASSERT_EQ(tree.size(), want.size());
    for (const auto& [path, times] : want) {
      EXPECT_EQ(tree[std::string(kModule) + "/" + path], "contents of " + path) << path;
    }
  }
}

TEST(ExtractNextModule, UnpacksTarPartsBesideThemselves) {
  auto tarPart = [](std::string fileName, std::string path, std::vector<forge::TarEntry> entries) {
    NextListedFile f = Listed(std::move(fileName), std::move(path), "");
    f.tarEntries = std::move(entries);
    return f;
  };
  NextCase backup(OneModule({
      tarPart("part.1.tar", "tars/part.1.tar",
              {TarFile("files/a.txt", "a"), TarFile("files/b/c.txt", "c"),
               TarFile("databases/d.db", "d")}),
      tarPart("sub/part.2.tar", "tars/part.2.tar", {TarFile("files/e.txt", "e")}),
      tarPart("part..tar", "tars/part..tar", {TarFile("files/f.txt", "f")}),
      // Not tar parts by name, so written as they are.
      tarPart("Part.3.TAR", "tars/Part.3.TAR", {TarFile("files/g.txt", "g")}),
      tarPart("part.tar", "tars/part.tar", {TarFile("files/h.txt", "h")}),
      Listed("plain", "files/plain.txt", "plain"),
      Listed("part.9.tar", "tars/part.9.tar", "no archive at all"),  // still counts
  }));
  std::string printed;
  EXPECT_EQ(backup.Extract(kModule, &printed), 7u + 3 + 1 + 1);
  EXPECT_EQ(printed, "open archive err(Unrecognized archive format). \n");
  const std::string m = std::string(kModule) + "/";
  std::map<std::string, std::string> tree = Tree(backup.outDir);
  EXPECT_EQ(tree.erase(m + "tars/part.9.tar"), 1u);
  for (const char* kept : {"tars/part.1.tar", "tars/part.2.tar", "tars/part..tar",
                           "tars/Part.3.TAR", "tars/part.tar", "manage.json"}) {
    EXPECT_EQ(tree.erase(m + kept), 1u) << kept;
  }
  const std::map<std::string, std::string> unpacked = {
      {m + "files/a.txt", "a"}, {m + "files/b/c.txt", "c"}, {m + "databases/d.db", "d"},
      {m + "files/e.txt", "e"}, {m + "files/f.txt", "f"},   {m + "files/plain.txt", "plain"},
  };
  EXPECT_EQ(tree, unpacked);
  EXPECT_EQ(ModifiedTime(backup.Out(m + "files/a.txt")), 1400000000);
}

// Twin instances are modules of their own, named and stored with the instance number.
TEST(ExtractNextModule, TwinInstancesAreSeparateModules) {
  forge::NextBackupPlan plan;
  for (int index : {0, 1, 2}) {
    forge::NextModule module;
    module.moduleName = kModule;
    if (index > 0) module.appIndex = index;
    module.files = {Listed("f", "files/who.txt", "instance " + std::to_string(index))};
    plan.modules.push_back(module);
  }
  NextCase backup(plan);
  for (int index : {2, 0, 1}) {
    const std::string name =
        index == 0 ? kModule : std::string(kModule) + "_" + std::to_string(index);
    EXPECT_EQ(backup.Extract(name), 1u) << name;
    EXPECT_EQ(ReadAll(backup.Out(name + "/files/who.txt")), "instance " + std::to_string(index));
  }
  EXPECT_EQ(Tree(backup.outDir).size(), 6u);
}

// Entries that name nothing usable are passed over; a crafted list cannot reach outside the
// module folder, for reading or for writing.
TEST(ExtractNextModule, PassesOverUnusableEntries) {
  const std::string secret = "outside the module folder";
  std::vector<NextListedFile> files = {
      Listed("good", "files/good.txt", "good"),
      Listed("gone", "files/gone.txt", "never stored"),
      Listed("../outside", "files/outside.txt", secret),
      Listed("sub/../../outside", "files/outside2.txt", secret),
      Listed("/abs/secret", "files/abs.txt", secret),
      Listed("\\abs\\secret", "files/abs2.txt", secret),
      Listed("", "files/empty-name.txt", ""),
      Listed("escape", "../../escape.txt", secret),
      Listed("escape", "files/..\\..\\escape2.txt", secret),
      Listed("folder", "files/folder.txt", ""),  // a folder: does not decrypt
      Listed("nested", "files/x/y.txt", "nested"),
      Listed("clash", "files/x", "clash"),  // its output path is the folder just made
  };
  files[1].stored = false;
  files[4].stored = false;
  files[5].stored = false;
  files[6].stored = false;
  files[9].stored = false;
  forge::NextBackupPlan plan = OneModule(files);
  // Elements of the wrong shape, added to the list by hand.
  Json::Value list = forge::ManageJsonValue(plan.modules[0]);
  list.append(5);
  list.append(Json::Value(Json::objectValue));
  Json::Value noPath(Json::objectValue);
  noPath["fileName"] = "good";
  noPath["information"]["stat"] = Json::Value(Json::objectValue);
  list.append(noPath);
  Json::Value numberName = noPath;
  numberName["fileName"] = 7;
  numberName["information"]["path"] = "files/number.txt";
  list.append(numberName);
  Json::Value infoNotObject(Json::objectValue);
  infoNotObject["fileName"] = "good";
  infoNotObject["information"] = "files/good2.txt";
  list.append(infoNotObject);
  plan.modules[0].manageJsonText = forge::RenderJson(list);
  NextCase backup(plan);

  const fs::path folder = backup.written.moduleFolders[0];
  const forge::ModuleCipher cipher =
      forge::NextModuleCipher(backup.written.moduleKeys[0], plan.encryptionType);
  // What an unchecked name would reach: beside the module folder, and (leading '/' dropped)
  // inside it.
  ASSERT_TRUE(forge::WriteModuleFile(cipher, secret, folder / "abs/secret"));
  fs::create_directories(folder / "folder");

  std::string printed;
  EXPECT_EQ(backup.Extract(kModule, &printed), 2u);
  EXPECT_EQ(printed, "file(" + (folder / "folder").string() + ") decrypt err. \nfile(" +
                         (folder / "clash").string() + ") decrypt err. \n");
  const std::string m = std::string(kModule) + "/";
  const std::map<std::string, std::string> want = {
      {m + "manage.json", ReadAll(backup.Out(m + "manage.json"))},
      {m + "files/good.txt", "good"},
      {m + "files/x/y.txt", "nested"}};
  EXPECT_EQ(Tree(backup.outDir), want);
  EXPECT_EQ(Tree(backup.scratch.path()).size(), want.size()) << "nothing landed beside it";
}

TEST(ExtractNextModule, FailuresBeforeTheListAnswerZero) {
  struct Case {
    const char* what;
    std::function<void(forge::NextModule&)> spoil;
    std::string password;
    const char* module;
    std::string printed;  // with {F}, {S}, {L} for the module folder, stored and decrypted list
    bool listCopy;        // the decrypted list is left in the output folder
  } cases[] = {
      {"module not in the table", [](forge::NextModule&) {}, "Passw0rd", "com.none",
       "module not found(com.none). \n", false},
      {"no module folder", [](forge::NextModule& m) { m.writeFolder = false; }, "Passw0rd", kModule,
       "module path not exists({F}). \n", false},
      {"no manage.json", [](forge::NextModule& m) { m.writeManageJson = false; }, "Passw0rd",
       kModule, "manage.json not exists({S}). \n", false},
      {"no password", [](forge::NextModule&) {}, "", kModule,
       "Input pass empty,ret...\nmanage.json decrypt err({S}). \n", false},
      {"root is an object", [](forge::NextModule& m) { m.manageJsonText = R"({"a":[1]})"; },
       "Passw0rd", kModule, "manage.json parser err({L}). \n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::NextBackupPlan plan = OneModule({Listed("f", "files/a.txt", "a")});
    c.spoil(plan.modules[0]);
    NextCase backup(plan);
    backup.password = c.password;
    std::string printed;
    EXPECT_EQ(backup.Extract(c.module, &printed), 0u);
    std::string want = c.printed;
    const fs::path folder = backup.written.moduleFolders[0];
    const std::map<std::string, std::string> names = {
        {"{F}", folder.string()},
        {"{S}", (folder / "manage.json").string()},
        {"{L}", backup.Out(std::string(kModule) + "/manage.json").string()}};
    for (const auto& [token, text] : names) {
      if (size_t at = want.find(token); at != std::string::npos) want.replace(at, 3, text);
    }
    EXPECT_EQ(printed, want);
    const auto tree = Tree(backup.outDir);
    EXPECT_EQ(tree.size(), c.listCopy ? 1u : 0u);
    if (c.listCopy) {
      EXPECT_EQ(tree.begin()->second, R"({"a":[1]})");
    }
  }

  // No descriptor at all: nothing to say, nothing to do.
  forge::TempDir empty, out;
  HuaweiBackupHandler handler(P(empty.path()));
  handler.m_password = "Passw0rd";
  testing::internal::CaptureStdout();
  EXPECT_EQ(ExtractNextModule(handler, kModule, P(out.path())), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// With the probes skipped a wrong password is seen only in the list, which decrypts to noise:
// the run ends there, before any listed file is written.
TEST(ExtractNextModule, WrongPasswordEndsAtTheList) {
  NextCase backup(OneModule({Listed("f", "files/a.txt", "a"), Listed("g", "files/b.txt", "b")}));
  backup.password = "passw0rd";
  std::string printed;
  EXPECT_EQ(backup.Extract(kModule, &printed), 0u);
  const std::string tail = "manage.json parser err(" +
                           backup.Out(std::string(kModule) + "/manage.json").string() + "). \n";
  ASSERT_GE(printed.size(), tail.size());
  EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
  const auto tree = Tree(backup.outDir);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.begin()->first, std::string(kModule) + "/manage.json");
}

}  // namespace
