// vantorix-cli extract --all on forge-made backups: the tree it writes is exactly the union of the
// single runs of every entry (names, bytes, times), its per-module lines come in list order,
// a wrong password ends it with exit 1 before anything is made, a damaged module leaves the
// others complete with exit 3, and --json gives the same facts as one document.
#include <gtest/gtest.h>
#include <json/json.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <ctime>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "forge/classic_backup.h"
#include "forge/damage.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using clitest::CliResult;
using clitest::RunCli;
using forge::TarEntry;

constexpr char kPassword[] = "whole backup 密码";
const std::vector<std::string> kEnv = {std::string("VANTORIX_PASSWORD=") + kPassword};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TarEntry Dated(TarEntry entry, int64_t mtime) {
  entry.mtime = mtime;
  return entry;
}

forge::ClassicFile Tar(std::vector<TarEntry> entries, const std::string& name = "") {
  forge::ClassicFile f;
  f.name = name;
  f.payload = forge::ClassicPayload::Tar(std::move(entries));
  return f;
}

// Modules of every layout: a tar, an APK data container, a parts folder, WeChat with its twin,
// and a few more plain tars so that runs go side by side.
fs::path WriteClassic(const fs::path& folder) {
  forge::ClassicBackup backup;
  backup.keys.password = kPassword;
  backup.keys.keyCase = forge::ClassicKeyCase::A;
  backup.encryptType = 1;
  backup.modules.push_back({"com.example.app", forge::ClassicLayout::Tar,
                            {Tar({Dated(TarEntry::File("files/a.txt", "A"), 1600000000),
                                  TarEntry::Generated("files/big.bin", 3 << 20, 5)})}});
  forge::ApkDataContainer container;
  container.info = {{0, "data/one.txt"}, {1, "data/two.txt"}};
  container.data = {{0, "one", std::nullopt}, {1, "two", std::nullopt}};
  backup.modules.push_back(
      {"com.example.apk", forge::ClassicLayout::Db, {{"", forge::ClassicPayload::Apk(container)}}});
  backup.modules.push_back({"com.example.parts",
                            forge::ClassicLayout::Parts,
                            {Tar({TarEntry::File("p/1.txt", "1")}, "part.1.tar"),
                             Tar({TarEntry::File("p/2.txt", "22")}, "part.2.tar")}});
  backup.modules.push_back({"com.tencent.mm", forge::ClassicLayout::Tar,
                            {Tar({Dated(TarEntry::File("MicroMsg/m.db", "main"), 1500000000)})}});
  backup.modules.push_back({"com.tencent.mm", forge::ClassicLayout::TwinTar,
                            {Tar({TarEntry::File("MicroMsg/t.db", "twin")})}});
  for (int i = 0; i < 5; ++i) {
    const std::string name = "com.example.more" + std::to_string(i);
    backup.modules.push_back({name, forge::ClassicLayout::Tar,
                              {Tar({TarEntry::Generated("x/" + name, 1 << 20, i + 1)})}});
  }
  forge::WriteClassicBackup(folder, backup);
  return folder;
}

fs::path WriteNext(const fs::path& folder) {
  forge::NextBackupPlan plan;
  plan.keys.password = kPassword;
  for (const char* name : {"com.example.next", "com.example.other"}) {
    forge::NextModule module;
    module.moduleName = name;
    forge::NextListedFile file;
    file.fileName = "f1";
    file.path = std::string("data/") + name + ".txt";
    file.data = name;
    file.mtime = Json::Value(1650000000);
    module.files.push_back(file);
    plan.modules.push_back(module);
  }
  // Two twin instances of the first app.
  for (int index : {1, 2}) {
    forge::NextModule twin = plan.modules[0];
    twin.appIndex = index;
    twin.files[0].data = "instance " + std::to_string(index);
    plan.modules.push_back(twin);
  }
  forge::WriteNextBackup(folder, plan);
  return folder;
}

std::vector<std::string> ListEntries(const fs::path& backup) {
  const CliResult r = RunCli({"list", "--json", backup.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Json::Value document;
  std::istringstream in(r.out);
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors));
  std::vector<std::string> entries;
  for (const Json::Value& e : document["entries"]) entries.push_back(e.asString());
  return entries;
}

// Each entry run on its own into one folder; answers the files the runs counted.
uint64_t RunOneByOne(const fs::path& backup, const std::vector<std::string>& entries,
                     const fs::path& out) {
  uint64_t total = 0;
  for (const std::string& entry : entries) {
    const CliResult r =
        RunCli({"extract", "--json", "--twins", "no", backup.string(), entry, out.string()}, kEnv);
    EXPECT_EQ(r.exitCode, 0) << entry << r.err;
    Json::Value document;
    std::istringstream in(r.out);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors));
    total += document["files"].asUInt64();
  }
  return total;
}

// Names, types, sizes and contents of both trees, and the times a backup recorded (those of
// entries that carry none are the time of writing, and so are the folders').
std::string TreeDifferences(const fs::path& expected, const fs::path& actual) {
  forge::TreeSnapshot a = forge::SnapshotTree(expected);
  forge::TreeSnapshot b = forge::SnapshotTree(actual);
  const int64_t recent = static_cast<int64_t>(std::time(nullptr)) - 3600;
  for (forge::TreeSnapshot* tree : {&a, &b}) {
    for (auto& [path, entry] : *tree) {
      if (entry.type == 'd' || entry.mtimeSec > recent) entry.mtimeSec = entry.mtimeNsec = 0;
    }
  }
  return forge::DescribeChanges(a, b);
}

struct WholeCase {
  const char* what;
  fs::path (*write)(const fs::path&);
  size_t minEntries;
  std::vector<std::string> options;
};

TEST(CliExtractAll, WritesTheUnionOfTheSingleRunsInListOrder) {
  // With several writers per entry the entries run one at a time, each with its pool.
  const std::vector<WholeCase> cases = {
      {"classic", WriteClassic, 10, {}},
      {"classic, four writers each", WriteClassic, 10, {"--jobs", "4"}},
      {"next", WriteNext, 4, {}},
      {"next, four writers each", WriteNext, 4, {"--jobs", "4"}},
  };
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir dir;
    const fs::path backup = c.write(dir / "backup");
    const std::vector<std::string> entries = ListEntries(backup);
    ASSERT_GE(entries.size(), c.minEntries);
    const uint64_t singleFiles = RunOneByOne(backup, entries, dir / "single");

    std::vector<std::string> args = {"extract", backup.string(), "--all", (dir / "all").string(),
                                     "--twins", "yes"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = RunCli(args, kEnv);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(TreeDifferences(dir / "single", dir / "all"), "");
    EXPECT_GE(forge::FilesUnder(dir / "all").size(), singleFiles);

    // One line per entry as it ends, in list order, then the total; the core's own notes (the
    // container reader's) stand between them.
    std::vector<std::string> lines;
    for (const std::string& line : Lines(r.out)) {
      if (line.find("：") != std::string::npos || line.rfind("导出完毕", 0) == 0) {
        lines.push_back(line);
      }
    }
    ASSERT_EQ(lines.size(), entries.size() + 1) << r.out;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(lines[i].rfind(entries[i] + "：导出完毕，共导出", 0), 0u) << lines[i];
    }
    EXPECT_EQ(lines.back(), "导出完毕，共导出" + std::to_string(singleFiles) + "个文件！");
  }
}

// Two entries that write the same file: the parts of a module named like WeChat's twin folder
// hold "com.tencent.mm/x", and the twin writes x below "com.tencent.mm_clone/com.tencent.mm".
// One by one, the later entry of the list wins; side by side it must too, so such entries run
// in list order.
TEST(CliExtractAll, EntriesWritingTheSameFolderKeepTheirOrder) {
  forge::TempDir dir;
  forge::ClassicBackup plan;
  plan.keys.password = kPassword;
  plan.keys.keyCase = forge::ClassicKeyCase::B;
  plan.modules.push_back({"com.tencent.mm_clone", forge::ClassicLayout::Parts,
                          {Tar({TarEntry::Generated("com.tencent.mm/x", 2 << 20, 1)},
                               "part.1.tar")}});
  plan.modules.push_back(
      {"com.tencent.mm", forge::ClassicLayout::Tar, {Tar({TarEntry::File("m", "main")})}});
  plan.modules.push_back({"com.tencent.mm", forge::ClassicLayout::TwinTar,
                          {Tar({TarEntry::Generated("x", 3 << 20, 2)})}});
  const fs::path backup = dir / "backup";
  forge::WriteClassicBackup(backup, plan);
  const std::vector<std::string> entries = ListEntries(backup);
  ASSERT_EQ(entries.size(), 3u);
  RunOneByOne(backup, entries, dir / "single");
  const CliResult r =
      RunCli({"extract", backup.string(), "--all", (dir / "all").string()}, kEnv);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(TreeDifferences(dir / "single", dir / "all"), "");
  EXPECT_TRUE(fs::exists(dir / "all" / "com.tencent.mm_clone" / "com.tencent.mm" / "x"));
}

TEST(CliExtractAll, NextTwinInstancesFollowTheOneAnswer) {
  forge::TempDir dir;
  const fs::path backup = WriteNext(dir / "backup");
  const CliResult r = RunCli(
      {"extract", "--json", backup.string(), "--all", (dir / "out").string(), "--twins", "no"},
      kEnv);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Json::Value document;
  std::istringstream in(r.out);
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors)) << r.out;
  std::vector<std::string> entries;
  for (const Json::Value& m : document["modules"]) entries.push_back(m["entry"].asString());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"com.example.next", "com.example.other"}));
  EXPECT_FALSE(fs::exists(dir / "out" / "com.example.next_1"));
  EXPECT_EQ(document["outcome"], "done");
  EXPECT_EQ(document["files"], 2);
}

TEST(CliExtractAll, WrongPasswordCreatesNothing) {
  forge::TempDir dir;
  const fs::path backup = WriteClassic(dir / "backup");
  const CliResult r = RunCli({"extract", backup.string(), "--all", (dir / "out").string()},
                             {"VANTORIX_PASSWORD=not the password"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(clitest::LastLine(r.out), "备份密码错误，解压终止！");
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(CliExtractAll, ADamagedModuleLeavesTheOthersComplete) {
  forge::TempDir dir;
  const fs::path backup = WriteClassic(dir / "backup");
  const std::vector<std::string> entries = ListEntries(backup);
  // The last entry that is a plain module: its stored file becomes bytes no key opens.
  std::string damaged;
  for (const std::string& e : entries) {
    if (fs::exists(backup / (e + ".tar")) && e != "com.tencent.mm") damaged = e;
  }
  ASSERT_FALSE(damaged.empty());
  ASSERT_NE(damaged, entries.front());
  const fs::path stored = backup / (damaged + ".tar");
  std::string noise(fs::file_size(stored), '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  std::ofstream(stored, std::ios::binary | std::ios::trunc) << noise;

  const CliResult r =
      RunCli({"extract", "--json", backup.string(), "--all", (dir / "out").string()}, kEnv);
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  Json::Value document;
  std::istringstream in(r.out);
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors)) << r.out;
  EXPECT_EQ(document["outcome"], "with-problems");
  ASSERT_EQ(document["modules"].size(), entries.size());
  uint64_t total = 0;
  for (Json::Value::ArrayIndex i = 0; i < document["modules"].size(); ++i) {
    const Json::Value& m = document["modules"][i];
    EXPECT_EQ(m["entry"], entries[i]);
    EXPECT_EQ(m["outcome"], m["entry"] == damaged ? "wrong-password" : "counted") << m;
    if (m["entry"] != damaged) {
      EXPECT_GT(m["files"].asUInt64(), 0u) << m;
    }
    total += m["files"].asUInt64();
  }
  EXPECT_EQ(document["files"].asUInt64(), total);
  EXPECT_FALSE(fs::exists(dir / "out" / damaged / damaged / "x"));
  EXPECT_TRUE(fs::exists(dir / "out" / "com.example.parts" / "p" / "2.txt"));
}

// Ctrl-C during --all: the runs under way end after their file, no further entry starts, the
// command ends with 130 and a count that is the number of whole files on disk.
TEST(CliExtractAll, CtrlCStopsEveryRun) {
  forge::TempDir dir;
  constexpr int kModules = 6;
  constexpr int kEntries = 24;
  constexpr uint64_t kSize = 3 << 20;
  forge::ClassicBackup plan;
  plan.keys.password = kPassword;
  plan.keys.keyCase = forge::ClassicKeyCase::B;
  for (int m = 0; m < kModules; ++m) {
    std::vector<TarEntry> entries;
    for (int i = 0; i < kEntries; ++i) {
      entries.push_back(TarEntry::Generated("big/" + std::to_string(i) + ".bin", kSize,
                                            static_cast<uint32_t>(m * 100 + i)));
    }
    plan.modules.push_back({"com.example.big" + std::to_string(m), forge::ClassicLayout::Tar,
                            {Tar(std::move(entries))}});
  }
  forge::WriteClassicBackup(dir / "backup", plan);
  const fs::path out = dir / "out";

  clitest::CliChild child({"extract", (dir / "backup").string(), "--all", out.string()}, kEnv);
  ASSERT_GT(child.pid(), 0);
  const auto whole = [&](const fs::path& file) {
    // Only a module's files count (the folder's lock file lies beside them while the run lasts).
    const std::string module = fs::relative(file, out).begin()->string();
    const std::string prefix = "com.example.big";
    if (module.size() <= prefix.size() || module.compare(0, prefix.size(), prefix) != 0) {
      return false;
    }
    const int m = std::stoi(module.substr(prefix.size()));
    const int i = std::stoi(file.stem().string());
    return forge::FileHoldsPattern(file, static_cast<uint32_t>(m * 100 + i), kSize);
  };
  // The first whole file: only files of the full size are read, and the look ends there.
  bool started = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!started && child.Running() && std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(out, ec), end; !started && !ec && it != end;
         it.increment(ec)) {
      std::error_code sizeError;
      started = it->is_regular_file() && it->file_size(sizeError) == kSize && !sizeError &&
                whole(it->path());
    }
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(started) << "the run ended before it could be stopped";
  ASSERT_TRUE(clitest::SignalWhileHeld(child.pid(), SIGINT))
      << "the run ended before it could be stopped";
  const CliResult r = child.Finish();

  EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
  const std::map<std::string, std::string> files = forge::FilesUnder(out);
  for (const auto& [path, bytes] : files) {
    EXPECT_TRUE(whole(out / path)) << path;
  }
  EXPECT_LT(files.size(), static_cast<size_t>(kModules * kEntries));
  EXPECT_EQ(clitest::LastLine(r.out), "已停止，共导出" + std::to_string(files.size()) + "个文件！");
}

// A GCM module whose stored file has one flipped byte is written all the same, but the run
// counts it damaged and ends with exit 3; every other stored file is verified.
TEST(CliExtractAll, ADamagedGcmFileIsAProblem) {
  forge::TempDir dir;
  const fs::path backup = WriteClassic(dir / "backup");  // encrypt_type 1: GCM with its tags
  const std::vector<std::string> entries = ListEntries(backup);
  const std::string damaged = "com.example.more2";
  ASSERT_NE(std::find(entries.begin(), entries.end(), damaged), entries.end());
  // Inside the file's data, far from the tar headers: the bytes still unpack.
  forge::FlipStoredByte(backup / (damaged + ".tar"), 600000);

  const CliResult r =
      RunCli({"extract", "--json", backup.string(), "--all", (dir / "out").string()}, kEnv);
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  Json::Value document;
  std::istringstream in(r.out);
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors)) << r.out;
  EXPECT_EQ(document["outcome"], "with-problems");
  ASSERT_EQ(document["modules"].size(), entries.size());
  for (const Json::Value& m : document["modules"]) {
    const bool isDamaged = m["entry"] == damaged;
    EXPECT_EQ(m["outcome"], "counted") << m;
    EXPECT_EQ(m["checks"]["damaged"], isDamaged ? 1 : 0) << m;
    EXPECT_EQ(m["checks"]["unchecked"], 0) << m;
    if (!isDamaged) {
      EXPECT_GE(m["checks"]["verified"].asUInt64(), 1u) << m;
    }
  }
  EXPECT_TRUE(fs::exists(dir / "out" / damaged / damaged / "x" / damaged));
}

TEST(CliExtractAll, AnAppTypeBesideAllIsAUsageError) {
  forge::TempDir dir;
  const fs::path backup = WriteNext(dir / "backup");
  const CliResult r = RunCli(
      {"extract", backup.string(), "com.example.next", (dir / "out").string(), "--all"}, kEnv);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--all"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
