// vantorix-cli extract --manifest FILE on forge-made backups: the CSV, read back with Python's csv
// module, lists every file on disk once with the digest of its bytes and the times stat shows,
// and a row for every item passed over or failed; a stopped run's manifest ends with a row that
// says so; a manifest inside the backup folder is refused before anything is made.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "forge/classic_backup.h"
#include "forge/damage.h"
#include "forge/descriptor_writer.h"
#include "forge/media_files.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using clitest::CliResult;
using clitest::RunCli;
using forge::TarEntry;
using forge::TarEntryType;

constexpr char kPassword[] = "manifest-pw";
const std::vector<std::string> kEnv = {std::string("VANTORIX_PASSWORD=") + kPassword};

// Reads the manifest with the csv module and holds it against the output folder: every regular
// file below it (but the run's lock and the manifest) has exactly one row that describes a file
// on disk, with its size, its SHA-256 and its times as stat gives them; every such row names a
// file that is there. Prints {"fields": header, "rows": [...], "problems": [...]}.
constexpr char kChecker[] = R"py(
import csv, datetime, hashlib, json, os, sys
manifest, out = sys.argv[1], sys.argv[2]
with open(manifest, newline='', encoding='utf-8') as f:
    reader = csv.DictReader(f, strict=True)
    rows = list(reader)
    fields = reader.fieldnames
problems = []
def iso(t):
    return datetime.datetime.fromtimestamp(int(t), datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ')
disk = {}
for top, dirs, files in os.walk(out):
    for name in files:
        full = os.path.join(top, name)
        rel = os.path.relpath(full, out)
        if rel == '.vantorix.lock' or os.path.abspath(full) == os.path.abspath(manifest):
            continue
        disk[rel] = full
described = {}
for row in rows:
    if row['status'] in ('written', 'damaged') or (row['status'] == 'failed' and row['size'] != ''):
        described.setdefault(row['path'], []).append(row)
for rel in disk:
    if len(described.get(rel, [])) != 1:
        problems.append('%r on disk has %d rows' % (rel, len(described.get(rel, []))))
for rel, found in described.items():
    if rel not in disk:
        problems.append('%r has a row but is not on disk' % rel)
        continue
    row, st = found[0], os.stat(disk[rel])
    data = open(disk[rel], 'rb').read()
    if row['size'] != str(st.st_size):
        problems.append('%r size %s, disk %d' % (rel, row['size'], st.st_size))
    if row['sha256'] != hashlib.sha256(data).hexdigest():
        problems.append('%r sha256 %s differs' % (rel, row['sha256']))
    for column, value in (('mtime', st.st_mtime), ('atime', st.st_atime)):
        if row[column] != '' and row[column] != iso(value):
            problems.append('%r %s %s, stat %s' % (rel, column, row[column], iso(value)))
json.dump({'fields': fields, 'rows': rows, 'problems': problems}, sys.stdout)
)py";

struct Manifest {
  std::vector<std::string> fields;
  std::vector<std::map<std::string, std::string>> rows;
  std::vector<std::string> problems;

  // The rows of a path.
  std::vector<std::map<std::string, std::string>> At(const std::string& path) const {
    std::vector<std::map<std::string, std::string>> found;
    for (const auto& row : rows) {
      if (row.at("path") == path) found.push_back(row);
    }
    return found;
  }
};

Manifest CheckManifest(const fs::path& manifest, const fs::path& out) {
  forge::TempDir scratch;
  const fs::path script = scratch / "check.py";
  std::ofstream(script) << kChecker;
  const std::string command =
      "python3 '" + script.string() + "' '" + manifest.string() + "' '" + out.string() + "'";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) text.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << "the csv module could not read " << manifest;
  }
  Manifest m;
  Json::Value document;
  std::istringstream in(text);
  std::string errors;
  if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors)) {
    ADD_FAILURE() << "checker said: " << text;
    return m;
  }
  for (const Json::Value& f : document["fields"]) m.fields.push_back(f.asString());
  for (const Json::Value& r : document["rows"]) {
    std::map<std::string, std::string> row;
    for (const std::string& name : r.getMemberNames()) row[name] = r[name].asString();
    m.rows.push_back(std::move(row));
  }
  for (const Json::Value& p : document["problems"]) m.problems.push_back(p.asString());
  return m;
}

TarEntry Dated(TarEntry entry, int64_t mtime) {
  entry.mtime = mtime;
  return entry;
}

forge::ClassicFile Tar(std::vector<TarEntry> entries, const std::string& name = "",
                       forge::TarFormat format = forge::TarFormat::Ustar) {
  forge::ClassicFile f;
  f.name = name;
  f.payload = forge::ClassicPayload::Tar(std::move(entries), format);
  return f;
}

const std::vector<std::string> kColumns = {"path",  "status", "check",  "size",   "sha256",
                                           "mtime", "atime",  "module", "source", "reason"};

// A row expected in a manifest: its path, status and the start of its reason, module and source.
struct Expected {
  std::string path, status, module, source, reason;
};

void ExpectRows(const Manifest& m, const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.path);
    const auto rows = m.At(e.path);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("status"), e.status);
    EXPECT_EQ(rows[0].at("module"), e.module);
    EXPECT_EQ(rows[0].at("source"), e.source);
    EXPECT_EQ(rows[0].at("reason").rfind(e.reason, 0), 0u) << rows[0].at("reason");
  }
}

// A classic app whose tar holds files with and without times, a sparse file, and what the rules
// pass over (a link, a device, a name climbing out with ..), with a folder in the way of one
// file: every file on disk once, a row for each of the others.
TEST(CliManifest, ATarRunListsItsFilesAndWhatItPassedOver) {
  forge::TempDir dir;
  const std::string module = "com.example.app";
  std::string sparse(3 << 20, '\0');
  sparse.replace(0, 64 << 10, std::string(64 << 10, 'h'));
  sparse.replace(2 << 20, 64 << 10, std::string(64 << 10, 'w'));
  TarEntry holes = TarEntry::File("files/sparse.bin", sparse);
  holes.sparseData = {{0, 64 << 10}, {2 << 20, 64 << 10}};  // the last MiB is a trailing hole
  forge::ClassicBackup backup;
  backup.keys.password = kPassword;
  backup.encryptType = 1;
  backup.modules.push_back(
      {module, forge::ClassicLayout::Tar,
       {Tar({Dated(TarEntry::File("files/a.txt", "A"), 1600000000),
             TarEntry::File("files/undated.txt", "no time"), holes,
             TarEntry::Generated("files/big.bin", 5 << 20, 3),
             TarEntry::Node(TarEntryType::Symlink, "files/link", "../elsewhere/target"),
             TarEntry::Node(TarEntryType::CharDevice, "files/dev"),
             TarEntry::File("files/../../up.txt", "U"), TarEntry::File("files/blocked", "B"),
             TarEntry::File("files/a,\"b\nc.txt", "odd"), TarEntry::File("files/q?1", "q1"),
             TarEntry::File("files/q*1", "q2")},
            "", forge::TarFormat::Pax)}});
  forge::WriteClassicBackup(dir / "backup", backup);
  const fs::path out = dir / "out";
  const std::string below = module + "/" + module + "/";
  fs::create_directories(out / below / "files/blocked");
  const fs::path manifest = dir / "m.csv";

  const CliResult r = RunCli({"extract", (dir / "backup").string(), module, out.string(),
                              "--manifest", manifest.string()},
                             kEnv);
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;  // the folder in the way
  const Manifest m = CheckManifest(manifest, out);
  EXPECT_EQ(m.fields, kColumns);
  EXPECT_EQ(m.problems, std::vector<std::string>());
  const std::string source = module + ".tar:";
  ExpectRows(m, {
                    {below + "files/a.txt", "written", module, source + "files/a.txt", ""},
                    {below + "files/sparse.bin", "written", module, source + "files/sparse.bin", ""},
                    {below + "files/big.bin", "written", module, source + "files/big.bin", ""},
                    {below + "files/link", "passed-over", module, source + "files/link",
                     "../elsewhere/target"},
                    {below + "files/dev", "passed-over", module, source + "files/dev", "device"},
                    {below + "files/../../up.txt", "passed-over", module,
                     source + "files/../../up.txt", "name climbs out with .."},
                    {below + "files/blocked", "failed", module, source + "files/blocked",
                     "Is a directory"},
                    // A comma, a quote and a line break: the name on disk has the last two
                    // mapped, the source keeps the name as the archive stores it.
                    {below + "files/a,_b_c.txt", "written", module,
                     source + "files/a,\"b\nc.txt", ""},
                    // Two names that meet on one path: the second stands beside the first.
                    {below + "files/q_1", "written", module, source + "files/q?1", ""},
                    {below + "files/q_1~2", "written", module, source + "files/q*1",
                     "its path was taken"},
                });
  EXPECT_EQ(m.At(below + "files/a.txt")[0].at("mtime"), "2020-09-13T12:26:40Z");
  EXPECT_EQ(m.At(below + "files/a.txt")[0].at("check"), "verified");
  EXPECT_EQ(m.At(below + "files/blocked")[0].at("size"), "");
  // The holes are digested as the zeros they read as.
  EXPECT_EQ(m.At(below + "files/sparse.bin")[0].at("size"), std::to_string(3 << 20));
  EXPECT_FALSE(fs::exists(dir / "up.txt"));
}

// --all on a classic backup of every layout and on a NEXT backup with twin instances: every
// module's files once, each under its module; a GCM-damaged module's files are "damaged".
TEST(CliManifest, AWholeRunListsEveryModule) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
    std::vector<Expected> rows;
  };
  const auto classic = [](const fs::path& folder) {
    forge::ClassicBackup backup;
    backup.keys.password = kPassword;
    backup.encryptType = 1;
    backup.modules.push_back({"com.example.app", forge::ClassicLayout::Tar,
                              {Tar({Dated(TarEntry::File("a.txt", "A"), 1600000000)})}});
    forge::ApkDataContainer container;
    container.info = {{0, "data/one.txt"}, {1, "data/two.txt"}};
    container.data = {{0, "one", std::nullopt}, {1, "t", std::nullopt}, {0, "!", std::nullopt},
                      {1, "wo", std::nullopt}};
    backup.modules.push_back({"com.example.apk", forge::ClassicLayout::Db,
                              {{"", forge::ClassicPayload::Apk(container)}}});
    backup.modules.push_back(
        {"com.example.parts",
         forge::ClassicLayout::Parts,
         // Files split across the two parts: continued by the second, digested whole (the
         // large one's digest is taken by the archive reader, the small one's by a writer).
         {Tar({TarEntry::File("p/1.txt", "1"), TarEntry::Generated("p/split.bin", 700000, 4)},
              "part.1.tar"),
          Tar({TarEntry::Generated("p/split.bin", 300000, 5), TarEntry::File("p/2.txt", "22")},
              "part.2.tar")}});
    backup.modules.push_back(
        {"com.example.split",
         forge::ClassicLayout::Parts,
         {Tar({TarEntry::Generated("big.bin", 5 << 20, 6)}, "part.1.tar"),
          Tar({TarEntry::Generated("big.bin", 4 << 20, 7)}, "part.2.tar")}});
    backup.modules.push_back({"com.tencent.mm", forge::ClassicLayout::Tar,
                              {Tar({TarEntry::File("MicroMsg/m.db", "main")})}});
    backup.modules.push_back({"com.tencent.mm", forge::ClassicLayout::TwinTar,
                              {Tar({TarEntry::File("MicroMsg/t.db", "twin")})}});
    backup.modules.push_back({"com.example.damaged", forge::ClassicLayout::Tar,
                              {Tar({TarEntry::Generated("d.bin", 1 << 20, 9)})}});
    // A phone's own database, written whole; media files, listed and not; a package.
    backup.modules.push_back({"calllog", forge::ClassicLayout::Db,
                              {{"", forge::ClassicPayload::Database(forge::CallLogStatements())}},
                              forge::kSystemDataTable});
    forge::MediaKind photo, doc;
    photo.kind = "photo";
    forge::MediaListedFile listed;
    listed.path = "\\DCIM\\Camera\\IMG_1.jpg";
    listed.content = "\xFF\xD8\xFF photo";
    photo.listed = {listed};
    doc.kind = "doc";
    doc.unlisted = {{"Documents/readme.txt", "a document\n", forge::kMediaDefaultTime,
                     forge::MediaStorage::Encrypted}};
    backup.media = {photo, doc};
    backup.installPackages = {{"com.example.app.apk", "PK\x03\x04 package", 1300000000}};
    forge::WriteClassicBackup(folder, backup);
    // Inside the file's data, far from the tar headers: the bytes still unpack.
    forge::FlipStoredByte(folder / "com.example.damaged.tar", 600000);
  };
  const auto next = [](const fs::path& folder) {
    forge::NextBackupPlan plan;
    plan.keys.password = kPassword;
    forge::NextModule module;
    module.moduleName = "com.example.next";
    forge::NextListedFile file;
    file.fileName = "f1";
    file.path = "data/a,\"b\nc.txt";  // a comma, a quote and a line break
    file.data = "odd name";
    file.mtime = Json::Value(1650000000);
    file.atime = Json::Value(1650000100);
    module.files.push_back(file);
    forge::NextListedFile part;
    part.fileName = "part.1.tar";
    part.path = "part.tar";
    part.tarEntries = {TarEntry::File("inner/x.txt", "inner")};
    module.files.push_back(part);
    plan.modules.push_back(module);
    forge::NextModule twin = module;
    twin.appIndex = 1;
    twin.files = {file};
    twin.files[0].data = "twin's";
    plan.modules.push_back(twin);
    forge::WriteNextBackup(folder, plan);
  };
  const Case cases[] = {
      {"classic",
       classic,
       {{"com.example.app/com.example.app/a.txt", "written", "com.example.app",
         "com.example.app.tar:a.txt", ""},
        {"com.example.apk/com.example.apk/data/one.txt", "written", "com.example.apk",
         "com.example.apk.db:data/one.txt", ""},
        {"com.example.parts/p/2.txt", "written", "com.example.parts",
         "com.example.parts_appDataTar/part.2.tar:p/2.txt", ""},
        {"com.example.parts/p/split.bin", "written", "com.example.parts",
         "com.example.parts_appDataTar/part.2.tar:p/split.bin", ""},
        {"com.tencent.mm_clone/com.tencent.mm/MicroMsg/t.db", "written", "com.tencent.mm_分身",
         "com.tencent.mm#TwinApp.tar:MicroMsg/t.db", ""},
        {"com.example.damaged/com.example.damaged/d.bin", "damaged", "com.example.damaged",
         "com.example.damaged.tar:d.bin", ""},
        {"calllog/calllog.db", "written", "calllog", "calllog.db", ""},
        {"photo/DCIM/Camera/IMG_1.jpg", "written", "photo_资源文件",
         "photo/DCIM/Camera/IMG_1.jpg.enc", ""},
        {"安装包/com.example.app.apk", "written", "安装包_资源文件", "com.example.app.apk", ""},
        // An unlisted media file this backup's keys do not decrypt: a failed row, no file.
        {"doc/Documents/readme.txt", "failed", "doc_资源文件", "doc/Documents/readme.txt",
         "no key of its media kind decrypts it"}}},
      {"next",
       next,
       // The quote and the line break are mapped on the way to the disk, as for every name.
       {{"com.example.next/data/a,_b_c.txt", "written", "com.example.next",
         "files/app/com.example.next/f1", ""},
        {"com.example.next/manage.json", "written", "com.example.next",
         "files/app/com.example.next/manage.json", ""},
        {"com.example.next/inner/x.txt", "written", "com.example.next",
         "files/app/com.example.next/part.1.tar:inner/x.txt", ""},
        {"com.example.next_1/data/a,_b_c.txt", "written", "com.example.next_1",
         "files/app/com.example.next_1/f1", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forge::TempDir dir;
    c.write(dir / "backup");
    const fs::path out = dir / "out";
    const fs::path manifest = out / "m.csv";
    const CliResult r = RunCli({"extract", "--all", "--twins", "yes", (dir / "backup").string(),
                                out.string(), "--manifest", manifest.string()},
                               kEnv);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.out << r.err;
    const Manifest m = CheckManifest(manifest, out);
    EXPECT_EQ(m.problems, std::vector<std::string>());
    for (Expected e : c.rows) {
      SCOPED_TRACE(e.path);
      const auto rows = m.At(e.path);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].at("status"), e.status);
      EXPECT_EQ(rows[0].at("module"), e.module);
      EXPECT_EQ(rows[0].at("source"), e.source);
      EXPECT_EQ(rows[0].at("reason").rfind(e.reason, 0), 0u) << rows[0].at("reason");
    }
    if (std::string(c.name) == "classic") {
      EXPECT_EQ(m.At("com.example.parts/p/split.bin")[0].at("size"), "1000000");
      ASSERT_EQ(m.At("com.example.split/big.bin").size(), 1u);
      EXPECT_EQ(m.At("com.example.split/big.bin")[0].at("size"), std::to_string(9 << 20));
      EXPECT_NE(m.At("com.example.split/big.bin")[0].at("sha256"), "");
    }
  }
}

// Stopped with Ctrl-C after its first file: the manifest lists the whole files that stayed,
// and its last row says the run was stopped.
TEST(CliManifest, AStoppedRunSaysSoInItsLastRow) {
  forge::TempDir dir;
  const std::string module = "com.example.big";
  constexpr int kEntries = 64;
  constexpr uint64_t kSize = 3 << 20;
  forge::ClassicBackup backup;
  backup.keys.password = kPassword;
  std::vector<TarEntry> entries;
  for (int i = 0; i < kEntries; ++i) {
    entries.push_back(TarEntry::Generated("big/f" + std::to_string(100 + i), kSize,
                                          static_cast<uint32_t>(i)));
  }
  backup.modules.push_back({module, forge::ClassicLayout::Tar, {Tar(std::move(entries))}});
  forge::WriteClassicBackup(dir / "backup", backup);
  const fs::path out = dir / "out";
  const fs::path manifest = dir / "m.csv";
  clitest::CliChild child({"extract", (dir / "backup").string(), module, out.string(),
                           "--manifest", manifest.string()},
                          kEnv);
  ASSERT_GT(child.pid(), 0);
  const fs::path first = out / module / module / "big/f100";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (child.Running() && !forge::FileHoldsPattern(first, 0, kSize) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(child.Running()) << "the run ended before it could be stopped";
  ASSERT_EQ(kill(child.pid(), SIGINT), 0);
  const CliResult r = child.Finish();
  EXPECT_EQ(r.exitCode, 130) << r.out << r.err;

  const Manifest m = CheckManifest(manifest, out);
  EXPECT_EQ(m.problems, std::vector<std::string>());
  ASSERT_GE(m.rows.size(), 2u);
  EXPECT_LT(m.rows.size(), static_cast<size_t>(kEntries) + 1) << "the stop came after the end";
  EXPECT_EQ(m.rows.back().at("status"), "stopped");
  EXPECT_EQ(m.rows.back().at("path"), "");
  for (size_t i = 0; i + 1 < m.rows.size(); ++i) EXPECT_EQ(m.rows[i].at("status"), "written");
}

// A manifest that would be the backup folder or lie in it is refused before anything is made:
// exit 2, the reason on standard error, the backup and its surroundings as they were.
TEST(CliManifest, AManifestInsideTheBackupFolderIsRefused) {
  forge::TempDir dir;
  const std::string module = "com.example.app";
  forge::ClassicBackup backup;
  backup.keys.password = kPassword;
  backup.modules.push_back(
      {module, forge::ClassicLayout::Tar, {Tar({TarEntry::File("a.txt", "A")})}});
  forge::WriteClassicBackup(dir / "backup", backup);
  fs::create_directory_symlink(dir / "backup", dir / "link");
  const std::string b = (dir / "backup").string();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"directly inside", b + "/m.csv"},
      {"the backup folder itself", b},
      {"in a folder still to be made", b + "/new/m.csv"},
      {"through a link", (dir / "link" / "m.csv").string()},
      {"climbing back with ..", (dir / "elsewhere" / ".." / "backup" / "m.csv").string()},
  };
  for (bool all : {false, true}) {
    for (const auto& [what, path] : cases) {
      SCOPED_TRACE(std::string(what) + (all ? ", --all" : ""));
      const forge::TreeSnapshot before = forge::SnapshotTree(dir.path());
      std::vector<std::string> args{"extract", b};
      if (all) {
        args.push_back("--all");
      } else {
        args.push_back(module);
      }
      args.insert(args.end(), {(dir / "out").string(), "--manifest", path});
      const CliResult r = RunCli(args, kEnv);
      EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
      EXPECT_EQ(r.err, "清单文件不能位于备份目录中！\n");
      EXPECT_EQ(forge::DescribeChanges(before, forge::SnapshotTree(dir.path())), "");
    }
  }
}

}  // namespace
