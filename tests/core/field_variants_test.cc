// Backups as they come from the field, run through the worker as a front end runs them: system
// data stored as a database of its own, app data split into numbered slices, parts folders
// holding slices of one stream, AppleDouble files beside everything, unencrypted NEXT modules,
// NEXT module folders under other type names, nanosecond times and user tars. Every case runs
// twice, the second time with a Mac's "._" files written beside every file and folder of the
// backup, and must give the same files, bytes, times and count.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "core/app_type_list.h"
#include "core/extraction_worker.h"
#include "descriptors/descriptor_bytes.h"
#include "forge/apple_double.h"
#include "forge/classic_backup.h"
#include "forge/descriptor_writer.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using forge::ClassicBackup;
using forge::ClassicFile;
using forge::ClassicLayout;
using forge::ClassicPayload;
using forge::ClassicStorage;
using forge::TarEntry;
using Files = std::map<std::string, std::string>;

const std::string M = "com.example.app";

std::string Ansi(const std::string& utf8) { return AnsiFromUtf8(utf8); }
std::string CountMessage(int n) {
  return Ansi("导出完毕，共导出" + std::to_string(n) + "个文件！\r\n");
}
std::string NotFoundMessage() { return Ansi("备份文件不存在，解压终止！\r\n"); }

// What a run ended with: its last status text and what it printed.
struct Outcome {
  std::string status;
  std::string printed;
};

Outcome RunWorker(std::shared_ptr<HuaweiBackupHandler> handler, const fs::path& out,
            const std::string& module, bool twin) {
  std::mutex mutex;
  Outcome outcome;
  ExtractionJob job;
  job.outputFolder = out.string();
  job.moduleName = module;
  job.twin = twin;
  job.handler = handler;
  job.frontEnd.currentHandler = [handler] { return handler; };
  job.frontEnd.otgBackup = [] { return false; };
  job.frontEnd.setStatusText = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    outcome.status = text;
  };
  job.frontEnd.enableStart = [](bool) {};
  job.frontEnd.askYesNo = [](const std::string&) { return true; };
  testing::internal::CaptureStdout();
  RunExtraction(std::move(job));
  outcome.printed = testing::internal::GetCapturedStdout();
  return outcome;
}

// A database shown by what it holds, so that a mismatch reads as rows.
std::string CallLogSummary(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string summary = "no call log";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const char* sql = "select number, duration, ifnull(name, '-') from calls_tb order by _id;";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
      summary = "calls:";
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        summary += " " + std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) +
                   "/" + std::to_string(sqlite3_column_int(stmt, 1)) + "/" +
                   reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return summary;
}

const std::string kCallLog =
    "calls: +8613800138000/65/张三 10086/0/- +4930123456/1200/Anna";

// The files below `out`; databases by their call log.
Files Written(const fs::path& out) {
  Files files = forge::FilesUnder(out);
  for (auto& [path, data] : files) {
    if (fs::path(path).extension() == ".db") data = CallLogSummary(out / path);
  }
  return files;
}

struct StatTimes {
  int64_t mtime = 0, mtimeNsec = 0, atime = 0, atimeNsec = 0;
  bool operator==(const StatTimes&) const = default;
};

std::ostream& operator<<(std::ostream& os, const StatTimes& t) {
  return os << "m " << t.mtime << "." << t.mtimeNsec << " a " << t.atime << "." << t.atimeNsec;
}

StatTimes TimesOf(const fs::path& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_atim.tv_sec, st.st_atim.tv_nsec};
}

// The printed lines with the test's folder written as "DIR", so that two runs compare.
std::string Printed(std::string text, const fs::path& dir) {
  const std::string folder = dir.string();
  for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
    text.replace(at, folder.size(), "DIR");
  }
  return text;
}

Files Under(const std::string& prefix, const Files& files) {
  Files out;
  for (const auto& [path, data] : files) out[prefix + "/" + path] = data;
  return out;
}

// Entries whose tar stream is some 10 KiB: cuts of 1000 bytes fall inside entries.
const std::string kBig = forge::PatternBytes(7, 0, 5000);
std::vector<TarEntry> SlicedEntries() {
  TarEntry a = TarEntry::File("files/a.txt", std::string(700, 'a'));
  a.mtime = 1600000000;
  TarEntry big = TarEntry::File("files/big.bin", kBig);
  big.mtime = 1600000001;
  return {a, big, TarEntry::File("files/c.txt", "C")};
}
const Files kSlicedFiles = {
    {"files/a.txt", std::string(700, 'a')}, {"files/big.bin", kBig}, {"files/c.txt", "C"}};

// Entries of exactly two blocks each (header and data), so that cuts of 1024 bytes fall between
// entries and every slice begins with a header.
std::vector<TarEntry> BlockEntries() {
  return {TarEntry::File("files/0.txt", std::string(512, '0')),
          TarEntry::File("files/1.txt", std::string(512, '1')),
          TarEntry::File("files/2.txt", std::string(512, '2')),
          TarEntry::File("files/3.txt", std::string(512, '3'))};
}

std::vector<ClassicFile> Named(std::vector<ClassicPayload> payloads, const std::string& prefix,
                               const std::string& suffix, ClassicStorage storage,
                               int first = 0) {
  std::vector<ClassicFile> files;
  for (size_t i = 0; i < payloads.size(); ++i) {
    files.push_back({prefix + std::to_string(first + static_cast<int>(i)) + suffix,
                     std::move(payloads[i]), storage});
  }
  return files;
}

// Numbered slices M.tar.0, M.tar.1, ...
std::vector<ClassicFile> Slices(std::vector<TarEntry> entries, size_t size,
                                ClassicStorage storage = ClassicStorage::Encrypted) {
  return Named(forge::TarSlices(entries, size), "", "", storage);
}

// part.1.tar, part.2.tar, ... each a slice of one stream.
std::vector<ClassicFile> SlicedParts(std::vector<TarEntry> entries, size_t size,
                                     ClassicStorage storage = ClassicStorage::Encrypted) {
  return Named(forge::TarSlices(entries, size), "part.", ".tar", storage, 1);
}

struct ClassicCase {
  const char* what;
  int encryptType;
  std::vector<forge::ClassicModule> modules;
  bool twin = false;
  std::string status;
  Files files;
  // Written files (below the output folder) that carry the last-write time of a stored file
  // (below the backup folder) as their access and write times.
  std::map<std::string, std::string> timesOfModuleFile = {};
  std::string printed = "";  // a line the run must print
  std::function<void(const fs::path& backup)> damage = nullptr;
};

std::vector<ClassicCase> ClassicCases() {
  const std::string db = M + "/" + M + ".db";
  const std::string system = forge::kSystemDataTable;
  std::vector<ClassicFile> gap = Slices(BlockEntries(), 1024);
  gap.erase(gap.begin() + 2);
  std::vector<ClassicFile> noFirst = Slices(BlockEntries(), 1024);
  noFirst.erase(noFirst.begin());
  std::vector<ClassicFile> dbBesideParts = {
      {"calllog.db", ClassicPayload::Database(forge::CallLogStatements())},
      {"part.1.tar", ClassicPayload::Tar({TarEntry::File("files/x.txt", "X")})}};
  return {
      {"a call log stored as M.db (CTR)",
       0,
       {{M, ClassicLayout::Db, {{"", ClassicPayload::Database(forge::CallLogStatements())}}, system}},
       false,
       CountMessage(1),
       {{db, kCallLog}},
       {{db, M + ".db"}}},
      {"a call log in a BackupFileModuleInfo row, stored in plain, GCM backup",
       2,
       {{M,
         ClassicLayout::Db,
         {{"", ClassicPayload::Database(forge::CallLogStatements()), ClassicStorage::Plain}}}},
       false,
       CountMessage(1),
       {{db, kCallLog}},
       {{db, M + ".db"}}},
      {"a database part beside a tar part",
       0,
       {{M, ClassicLayout::Parts, dbBesideParts}},
       false,
       CountMessage(2),
       {{M + "/calllog.db", kCallLog}, {M + "/files/x.txt", "X"}},
       {{M + "/calllog.db", M + "_appDataTar/calllog.db"}}},
      {"M.tar.0 to M.tar.10, CTR",
       0,
       {{M, ClassicLayout::SplitTar, Slices(SlicedEntries(), 1000)}},
       false,
       CountMessage(3),
       Under(M + "/" + M, kSlicedFiles)},
      {"M.tar.0 to M.tar.10, GCM",
       2,
       {{M, ClassicLayout::SplitTar, Slices(SlicedEntries(), 1000)}},
       false,
       CountMessage(3),
       Under(M + "/" + M, kSlicedFiles)},
      {"numbered slices stored in plain",
       1,
       {{M, ClassicLayout::SplitTar, Slices(SlicedEntries(), 3000, ClassicStorage::Plain)}},
       false,
       CountMessage(3),
       Under(M + "/" + M, kSlicedFiles)},
      {"numbered slices of a twin app",
       0,
       {{M, ClassicLayout::Tar, {{"", ClassicPayload::Tar({TarEntry::File("main.txt", "m")})}}},
        {M, ClassicLayout::TwinSplitTar, Slices(SlicedEntries(), 1000)}},
       true,
       CountMessage(3),
       Under(M + "_clone/" + M, kSlicedFiles)},
      {"M.tar beside M.tar.0: the whole tar",
       0,
       {{M, ClassicLayout::Tar, {{"", ClassicPayload::Tar({TarEntry::File("whole.txt", "w")})}}},
        {M, ClassicLayout::SplitTar, Slices(SlicedEntries(), 1000)}},
       false,
       CountMessage(1),
       {{M + "/" + M + "/whole.txt", "w"}}},
      {"a gap after M.tar.1 ends the stream there",
       0,
       {{M, ClassicLayout::SplitTar, gap}},
       false,
       CountMessage(2),
       Under(M + "/" + M,
             {{"files/0.txt", std::string(512, '0')}, {"files/1.txt", std::string(512, '1')}}),
       {},
       "split archive part missing("},
      {"slices without M.tar.0", 0, {{M, ClassicLayout::SplitTar, noFirst}}, false,
       NotFoundMessage(), {}},
      {"a parts folder of slices cut inside entries, CTR",
       0,
       {{M, ClassicLayout::Parts, SlicedParts(SlicedEntries(), 2600)}},
       false,
       CountMessage(3),
       Under(M, kSlicedFiles)},
      {"an inner_main folder of slices, GCM",
       2,
       {{M, ClassicLayout::InnerMain, SlicedParts(SlicedEntries(), 1000)}},
       false,
       CountMessage(3),
       Under(M, kSlicedFiles)},
      {"a parts folder of slices stored in plain",
       0,
       {{M, ClassicLayout::Parts, SlicedParts(SlicedEntries(), 2600, ClassicStorage::Plain)}},
       false,
       CountMessage(3),
       Under(M, kSlicedFiles)},
      {"a parts folder of slices cut between entries",
       0,
       {{M, ClassicLayout::Parts, SlicedParts(BlockEntries(), 1024)}},
       false,
       CountMessage(4),
       Under(M, {{"files/0.txt", std::string(512, '0')},
                 {"files/1.txt", std::string(512, '1')},
                 {"files/2.txt", std::string(512, '2')},
                 {"files/3.txt", std::string(512, '3')}})},
      {"a parts folder holding only a Mac's file is no module",
       0,
       {{M, ClassicLayout::Tar, {{"", ClassicPayload::Tar({TarEntry::File("t.txt", "t")})}}}},
       false,
       CountMessage(1),
       {{M + "/" + M + "/t.txt", "t"}},
       {},
       "",
       [](const fs::path& backup) {
         fs::create_directories(backup / (M + "_appDataTar"));
         forge::WriteDescriptorFile(backup / (M + "_appDataTar") / "._part.1.tar",
                                    forge::AppleDoubleBytes());
       }},
  };
}

TEST(FieldVariants, ClassicBackups) {
  for (const ClassicCase& c : ClassicCases()) {
    std::string printedWithoutMac;
    for (const bool mac : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (mac ? ", with AppleDouble files" : ""));
      forge::TempDir dir;
      ClassicBackup backup;
      backup.keys.password = "field";
      backup.encryptType = c.encryptType;
      backup.modules = c.modules;
      forge::WriteClassicBackup(dir / "backup", backup);
      if (c.damage) c.damage(dir / "backup");
      if (mac) forge::AddAppleDoubleFiles(dir / "backup");
      const forge::TreeSnapshot before = forge::SnapshotTree(dir / "backup");

      std::shared_ptr<HuaweiBackupHandler> handler =
          forge::OpenClassicBackup(dir / "backup", "field");
      const Outcome outcome = RunWorker(handler, dir / "out", M, c.twin);
      EXPECT_EQ(outcome.status, c.status);
      // Times first: reading a file moves its access time.
      for (const auto& [path, stored] : c.timesOfModuleFile) {
        const StatTimes module = TimesOf(dir / "backup" / stored);
        EXPECT_EQ(TimesOf(dir / "out" / path), (StatTimes{module.mtime, module.mtimeNsec,
                                                          module.mtime, module.mtimeNsec}))
            << path;
      }
      EXPECT_EQ(Written(dir / "out"), c.files);
      if (!c.printed.empty()) {
        EXPECT_NE(outcome.printed.find(c.printed), std::string::npos) << outcome.printed;
      }
      // A Mac's files are not even looked at: the run says what it says without them.
      if (mac) {
        EXPECT_EQ(Printed(outcome.printed, dir.path()), printedWithoutMac);
      } else {
        printedWithoutMac = Printed(outcome.printed, dir.path());
      }
      EXPECT_EQ(forge::DescribeChanges(before, forge::SnapshotTree(dir / "backup")), "");
    }
  }
}

TEST(FieldVariants, AppTypeListShowsSplitAndSystemDataModules) {
  for (const bool mac : {false, true}) {
    SCOPED_TRACE(mac ? "with AppleDouble files" : "as the phone wrote it");
    forge::TempDir dir;
    ClassicBackup backup;
    backup.keys.password = "field";
    backup.modules = {
        {"com.tencent.mm", ClassicLayout::SplitTar, Slices(SlicedEntries(), 4000)},
        {"com.tencent.mm", ClassicLayout::TwinSplitTar, Slices(SlicedEntries(), 4000)},
        {"calllog", ClassicLayout::Db,
         {{"", ClassicPayload::Database(forge::CallLogStatements())}}, forge::kSystemDataTable},
        {"com.example.gap", ClassicLayout::SplitTar, {}},
    };
    forge::WriteClassicBackup(dir / "backup", backup);
    if (mac) forge::AddAppleDoubleFiles(dir / "backup");
    const AppTypeList list = BuildAppTypeList(FPath::FromAnsi((dir / "backup").string()));
    std::vector<std::string> entries(list.entries.begin(), list.entries.end());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"calllog", "com.tencent.mm",
                                                 "com.tencent.mm" + Ansi("_分身")}));
  }
}

// ---- HarmonyOS NEXT ----

forge::NextListedFile Listed(std::string fileName, std::string path, std::string data,
                             int64_t mtime, int64_t atime) {
  forge::NextListedFile f;
  f.fileName = std::move(fileName);
  f.path = std::move(path);
  f.data = std::move(data);
  f.mtime = Json::Int64(mtime);
  f.atime = Json::Int64(atime);
  return f;
}

forge::NextListedFile TarPart(std::string fileName, std::string path) {
  forge::NextListedFile f = Listed(std::move(fileName), std::move(path), "", 1700000300, 1700000301);
  f.tarEntries = {TarEntry::File("inner/x.txt", "x"), TarEntry::File("inner/y.txt", "yy")};
  return f;
}

std::string TarBytes(const forge::NextListedFile& f) {
  std::string bytes;
  EXPECT_TRUE(forge::WriteTarToMemory(f.tarFormat, f.tarEntries, bytes));
  return bytes;
}

forge::NextModule NextApp(std::vector<forge::NextListedFile> files, std::string type = "app") {
  forge::NextModule module;
  module.moduleName = M;
  module.moduleType = std::move(type);
  module.files = std::move(files);
  return module;
}

struct NextCase {
  const char* what;
  int encryptionType;
  std::vector<forge::NextModule> modules;
  std::string password;
  std::string status;
  Files files;
  std::map<std::string, StatTimes> times = {};
  std::string printed = "";
  // Changes the written backup (below its folder) before the run.
  std::function<void(const fs::path& backup)> damage = nullptr;
  bool listKept = true;  // the list is kept at OUT/M/manage.json
};

std::vector<NextCase> NextCases() {
  const Files listed = {{M + "/data/a.txt", "A"}, {M + "/data/b.txt", "BB"}};
  const std::vector<forge::NextListedFile> twoFiles = {
      Listed("f1", "data/a.txt", "A", 1700000000, 1700000010),
      Listed("f2", "data/b.txt", "BB", 1700000100, 1700000110)};
  const std::map<std::string, StatTimes> twoTimes = {
      {M + "/data/a.txt", {1700000000, 0, 1700000010, 0}},
      {M + "/data/b.txt", {1700000100, 0, 1700000110, 0}}};

  const forge::NextListedFile part = TarPart("part.1.tar", "t/part.1.tar");
  forge::NextModule plain = NextApp({twoFiles[0], twoFiles[1], part});
  plain.encrypted = false;
  Files plainFiles = listed;
  plainFiles[M + "/t/part.1.tar"] = TarBytes(part);
  plainFiles[M + "/inner/x.txt"] = "x";
  plainFiles[M + "/inner/y.txt"] = "yy";

  forge::NextModule nextApp = NextApp(twoFiles, "NEXT_APP");
  nextApp.folderType = "APPLICATION";
  forge::NextModule basic = NextApp(twoFiles);
  basic.folderType = "BASIC";
  forge::NextModule elsewhere = NextApp(twoFiles, "NEXT_APP");
  elsewhere.folderType = "vendor";
  forge::NextModule twiceA = elsewhere;
  forge::NextModule twiceB = elsewhere;
  twiceB.folderType = "other";

  std::vector<forge::NextListedFile> nano = twoFiles;
  nano[0].mtimeNsec = 123456789;
  nano[0].atimeNsec = 987654321;
  nano[1].mtimeNsec = Json::Int64(-1);
  nano[1].atimeNsec = Json::Int64(1000000000);
  forge::NextListedFile real = Listed("f3", "data/c.txt", "C", 1700000200, 0);
  real.atime.reset();
  real.mtimeNsec = 1.5;
  forge::NextListedFile text = Listed("f4", "data/d.txt", "D", 1700000300, 1700000301);
  text.mtimeNsec = "5";
  text.atimeNsec = 999999999;
  nano.push_back(real);
  nano.push_back(text);

  forge::NextListedFile userTar = TarPart("part.1.tar", "kept/part.1.tar");
  userTar.flags["isUserTar"] = true;
  forge::NextListedFile flagged = Listed("f5", "data/e.txt", "E", 1700000400, 1700000401);
  flagged.flags["isBigFile"] = true;
  flagged.flags["isLongPath"] = false;
  flagged.stat = Json::Value(Json::objectValue);
  (*flagged.stat)["st_size"] = 1;
  (*flagged.stat)["st_mode"] = 33188;
  (*flagged.stat)["st_mtim"]["tv_sec"] = 1700000400;
  (*flagged.stat)["st_atim"]["tv_sec"] = 1700000401;

  return {
      {"an unencrypted module, no password typed",
       0,
       {plain},
       "",
       CountMessage(5),
       plainFiles,
       twoTimes},
      {"an unencrypted module, some password typed",
       0,
       {plain},
       "anything",
       CountMessage(5),
       plainFiles,
       twoTimes},
      {"a NEXT_APP module under files/APPLICATION", 1, {nextApp}, "field", CountMessage(2),
       listed, twoTimes},
      {"an app module under files/BASIC", 1, {basic}, "field", CountMessage(2), listed},
      {"the one type folder holding the module", 1, {elsewhere}, "field", CountMessage(2),
       listed},
      {"two type folders holding the module",
       1,
       {twiceA, twiceB},
       "field",
       NotFoundMessage(),
       {},
       {},
       "module folder ambiguous(com.example.app): "},
      {"nanosecond times",
       1,
       {NextApp(nano)},
       "field",
       CountMessage(4),
       {{M + "/data/a.txt", "A"},
        {M + "/data/b.txt", "BB"},
        {M + "/data/c.txt", "C"},
        {M + "/data/d.txt", "D"}},
       {{M + "/data/a.txt", {1700000000, 123456789, 1700000010, 987654321}},
        {M + "/data/b.txt", {1700000100, 0, 1700000110, 0}},
        {M + "/data/c.txt", {1700000200, 0, 1700000200, 0}},
        {M + "/data/d.txt", {1700000300, 0, 1700000301, 999999999}}}},
      {"a user tar named like a part, and flags that change nothing",
       2,
       {NextApp({userTar, flagged})},
       "field",
       CountMessage(2),
       {{M + "/data/e.txt", "E"}, {M + "/kept/part.1.tar", TarBytes(userTar)}},
       {{M + "/data/e.txt", {1700000400, 0, 1700000401, 0}}}},
      {"a stored list larger than any app's is not read",
       0,
       {plain},
       "",
       CountMessage(0),
       {},
       {},
       "file too large(",
       [](const fs::path& backup) {
         // Sparse: the size is all that counts.
         fs::resize_file(backup / "files" / "app" / M / "manage.json", kFileListMaxBytes + 1);
       },
       false},
      {"an unencrypted backup whose descriptor carries no password check",
       0,
       {plain},
       "anything",
       CountMessage(5),
       plainFiles,
       twoTimes,
       "",
       [](const fs::path& backup) {
         std::ifstream in(backup / ".info.json", std::ios::binary);
         Json::Value info;
         ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &info, nullptr));
         Json::Value& types = info["BackupFileTypeInfo"];
         for (const char* key : {"backupKey", "backupSalt", "backupIv"}) {
           ASSERT_TRUE(types.isMember(key)) << key;
           types.removeMember(key);
         }
         forge::WriteDescriptorFile(backup / ".info.json", forge::RenderJson(info));
       }},
  };
}

TEST(FieldVariants, NextBackups) {
  for (const NextCase& c : NextCases()) {
    std::string printedWithoutMac;
    for (const bool mac : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (mac ? ", with AppleDouble files" : ""));
      forge::TempDir dir;
      forge::NextBackupPlan plan;
      plan.keys.password = "field";
      plan.encryptionType = c.encryptionType;
      plan.modules = c.modules;
      forge::WriteNextBackup(dir / "backup", plan);
      if (c.damage) c.damage(dir / "backup");
      if (mac) forge::AddAppleDoubleFiles(dir / "backup");
      // A backup whose list is refused holds a file far too large to hash twice in a test.
      const forge::TreeSnapshot before =
          c.listKept ? forge::SnapshotTree(dir / "backup") : forge::TreeSnapshot();

      auto handler = std::make_shared<HuaweiBackupHandler>(
          FPath::FromAnsi((dir / "backup").string()));
      ASSERT_TRUE(handler->LoadDescriptor());
      handler->m_password = c.password;
      const Outcome outcome = RunWorker(handler, dir / "out", M, false);
      EXPECT_EQ(outcome.status, c.status);

      // Times first: reading a file moves its access time.
      for (const auto& [path, times] : c.times) {
        EXPECT_EQ(TimesOf(dir / "out" / path), times) << path;
      }
      // The list is kept beside the files, as the phone wrote it (decrypted when it was not).
      Files expected = c.files;
      if (c.status != NotFoundMessage() && c.listKept) {
        expected[M + "/manage.json"] = forge::RenderJson(forge::ManageJsonValue(c.modules[0]));
      }
      EXPECT_EQ(Written(dir / "out"), expected);
      if (!c.printed.empty()) {
        EXPECT_NE(outcome.printed.find(c.printed), std::string::npos) << outcome.printed;
      }
      // A Mac's files are not even looked at: the run says what it says without them.
      if (mac) {
        EXPECT_EQ(Printed(outcome.printed, dir.path()), printedWithoutMac);
      } else {
        printedWithoutMac = Printed(outcome.printed, dir.path());
      }
      if (c.listKept) {
        EXPECT_EQ(forge::DescribeChanges(before, forge::SnapshotTree(dir / "backup")), "");
      }
    }
  }
}

}  // namespace
