// Classic modules from forge-made backups, located and extracted as the worker does: where
// each layout's files land and how they are counted, the pipe with nothing on the disk on the
// way, SQLite containers through a private scratch file, a backup folder that is only read,
// plaintext that is no archive, parts that fail or are stored in plain, and repeated runs.
#include "extract/classic_module.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_test_util.h"
#include "base/fstring.h"
#include "core/module_locator.h"
#include "descriptors/settings.h"
#include "forge/classic_backup.h"
#include "forge/temp_dir.h"
#include "platform/ring_pipe.h"

namespace {

using namespace archive_test;
using forge::ApkDataContainer;
using forge::ClassicBackup;
using forge::ClassicFile;
using forge::ClassicLayout;
using forge::ClassicModule;
using forge::ClassicPayload;
using forge::ClassicStorage;
using forge::TarEntry;
using Files = std::map<std::string, std::string>;

const std::string kModule = "com.example.app";

// ---- looking at folders ----

// Every path below root (root itself as "") with its type, size, mode, modification time and a
// hash of its contents. A folder's time changes whenever an entry comes or goes in it, so even
// a file made and removed again shows.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  auto describe = [](const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return std::string("?");
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
      const std::string data = ReadAll(p);
      d += " " + std::to_string(Fnv1a64(data.data(), data.size()));
    }
    return d;
  };
  out[""] = describe(root);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out[it->path().lexically_relative(root).string()] = describe(it->path());
  }
  return out;
}

// chmod -R a-w. Root is not stopped by it, which is why the tests compare snapshots as well.
void MakeReadOnly(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(),
                    fs::perms::all & ~fs::perms::owner_write & ~fs::perms::group_write &
                        ~fs::perms::others_write,
                    ec);
  }
  fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec, ec);
}

// Every name created in the watched folders (files and folders, also ones removed again).
class CreationLog {
 public:
  CreationLog() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~CreationLog() { close(m_fd); }
  CreationLog(const CreationLog&) = delete;
  CreationLog& operator=(const CreationLog&) = delete;

  void Watch(const fs::path& folder) {
    const int wd = inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    ASSERT_GE(wd, 0) << folder;
    m_folders[wd] = folder;
  }

  std::vector<fs::path> Created() {
    alignas(struct inotify_event) char buffer[1 << 16];
    while (true) {
      const ssize_t n = read(m_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
        EXPECT_FALSE(e->mask & IN_Q_OVERFLOW);
        if (e->len > 0) m_created.push_back(m_folders[e->wd] / e->name);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      }
    }
    return m_created;
  }

 private:
  int m_fd;
  std::map<int, fs::path> m_folders;
  std::vector<fs::path> m_created;
};

// The tree with long contents shown by size and hash, so that a mismatch stays readable.
Files Shown(const Files& files) {
  Files out;
  for (const auto& [path, data] : files) {
    out[path] = data.size() <= 64 ? data
                                  : std::to_string(data.size()) + " bytes, hash " +
                                        std::to_string(Fnv1a64(data.data(), data.size()));
  }
  return out;
}

// ---- running modules ----

// Locates the module and extracts it into the output folder of the worker's branch.
uint64_t RunModule(HuaweiBackupHandler& handler, const std::string& module, bool twin,
                   const fs::path& out) {
  bool isFolder = false;
  const FPath data = LocateModule(handler, module, twin, &isFolder);
  EXPECT_FALSE(data.empty()) << module;
  if (data.empty()) return 0;
  const fs::path target = out / (module + (twin ? "_clone" : ""));
  return ExtractClassicModule(handler, data, P(target), module, isFolder);
}

Files Under(const std::string& prefix, const Files& files) {
  Files out;
  for (const auto& [path, data] : files) out[prefix + "/" + path] = data;
  return out;
}

Files Join(std::initializer_list<Files> parts) {
  Files out;
  for (const Files& f : parts) out.insert(f.begin(), f.end());
  return out;
}

TarEntry Timed(TarEntry entry, int64_t mtime) {
  entry.mtime = mtime;
  return entry;
}

// A tar whose entry names exercise the mapping: re-rooting, a leading '/', "./", characters
// that are sanitised, names that climb out, a folder entry.
const std::vector<TarEntry>& NamedEntries() {
  static const std::vector<TarEntry> entries = {
      Timed(TarEntry::File("x" + kModule + "/files/a.txt", "rerooted"), 1500000001),
      Timed(TarEntry::File(kModule + "/files/b.txt", "kept"), 1500000002),
      Timed(TarEntry::File("/abs/c.txt", "absolute"), 1500000003),
      Timed(TarEntry::File("./d.txt", "dot"), 1500000004),
      Timed(TarEntry::File("ab:c?.txt", "sanitised"), 1500000005),
      Timed(TarEntry::File("../escape.txt", "climbs"), 1500000006),
      Timed(TarEntry::File("sub/../../escape2.txt", "climbs"), 1500000007),
      Timed(TarEntry::Folder("emptydir/"), 1500000008),
  };
  return entries;
}

// What NamedEntries writes, with each file's modification time.
const std::map<std::string, std::pair<std::string, int64_t>>& NamedOutput() {
  static const std::map<std::string, std::pair<std::string, int64_t>> out = {
      {kModule + "/files/a.txt", {"rerooted", 1500000001}},
      {kModule + "/files/b.txt", {"kept", 1500000002}},
      {"abs/c.txt", {"absolute", 1500000003}},
      {"d.txt", {"dot", 1500000004}},
      {"ab_c_.txt", {"sanitised", 1500000005}},
  };
  return out;
}

Files NamedFiles() {
  Files files;
  for (const auto& [path, entry] : NamedOutput()) files[path] = entry.first;
  return files;
}

// Chunks of one file broken by another file's row.
ApkDataContainer Container() {
  return {{{1, "db/one.txt"}, {2, "db\\two.txt"}}, {{1, "o", {}}, {2, "two", {}}, {1, "ne", {}}}};
}
const Files kContainerFiles = {{"db/one.txt", "one"}, {"db/two.txt", "two"}};

// A file split across two consecutive tar parts, part.2.tar and part.10.tar.
const std::string kHead = forge::PatternBytes(uint32_t{7}, 0, 300000);
const std::string kTail = forge::PatternBytes(uint32_t{7}, 300000, 200000);

// A parts folder of every kind: a part without extension and a container, both unpacked under
// the module's name; a text file never looked at (it holds a tar, so unpacking it would show);
// three tar parts in the order 1, 2, 10 unpacked straight into the output folder. Sorted, the
// part without extension comes first; without it the container does.
std::vector<ClassicFile> MixedParts(ClassicStorage storage, bool withNoExt = true) {
  std::vector<ClassicFile> parts = {
      {"data.db", ClassicPayload::Apk(Container()), storage},
      {"info.txt", ClassicPayload::Tar({TarEntry::File("must-not-appear.txt", "!")}),
       ClassicStorage::Plain},
      {"part.1.tar", ClassicPayload::Tar(NamedEntries()), storage},
      {"part.2.tar",
       ClassicPayload::Tar({TarEntry::File("p2.txt", "2"), TarEntry::File("big.bin", kHead)}),
       storage},
      {"part.10.tar",
       ClassicPayload::Tar({TarEntry::File("big.bin", kTail), TarEntry::File("p10.txt", "10")}),
       storage},
  };
  if (withNoExt)
    parts.push_back({"noext", ClassicPayload::Tar({TarEntry::File("noext/n.txt", "n")}), storage});
  return parts;
}

// What MixedParts writes below the module's output folder (12 files, 11 without "noext").
Files MixedOutput(bool withNoExt = true) {
  return Join({withNoExt ? Under(kModule, {{"noext/n.txt", "n"}}) : Files{},
               Under(kModule, kContainerFiles),
               NamedFiles(),
               {{"p2.txt", "2"}, {"big.bin", kHead + kTail}, {"p10.txt", "10"}}});
}

ClassicBackup Backup(std::vector<ClassicModule> modules, int encryptType = 0) {
  ClassicBackup backup;
  backup.encryptType = encryptType;
  backup.modules = std::move(modules);
  return backup;
}

// ---- the tests ----

TEST(ClassicModule, EveryLayoutLandsWhereItsKindSays) {
  const std::string clone = kModule + "_clone";
  struct Case {
    const char* what;
    ClassicModule module;
    int encryptType;
    Files out;  // the whole output folder afterwards
    uint64_t count;
  } cases[] = {
      {"single tar: one level deeper, under the module's name",
       {kModule, ClassicLayout::Tar, {{"", ClassicPayload::Tar(NamedEntries())}}},
       0,
       Under(kModule + "/" + kModule, NamedFiles()),
       5},
      {"single container",
       {kModule, ClassicLayout::Db, {{"", ClassicPayload::Apk(Container())}}},
       2,
       Under(kModule + "/" + kModule, kContainerFiles),
       2},
      {"parts folder",
       {kModule, ClassicLayout::Parts, MixedParts(ClassicStorage::Encrypted)},
       0,
       Under(kModule, MixedOutput()),
       12},
      {"parts one level down, GCM, the container first",
       {kModule, ClassicLayout::InnerMain, MixedParts(ClassicStorage::Encrypted, false)},
       2,
       Under(kModule, MixedOutput(false)),
       11},
      {"parts stored in plain",
       {kModule, ClassicLayout::Parts, MixedParts(ClassicStorage::Plain)},
       0,
       Under(kModule, MixedOutput()),
       12},
      {"twin tar",
       {kModule, ClassicLayout::TwinTar, {{"", ClassicPayload::Tar(NamedEntries())}}},
       1,
       Under(clone + "/" + kModule, NamedFiles()),
       5},
      {"twin container",
       {kModule, ClassicLayout::TwinDb, {{"", ClassicPayload::Apk(Container())}}},
       0,
       Under(clone + "/" + kModule, kContainerFiles),
       2},
      {"twin parts",
       {kModule, ClassicLayout::InnerTwin, MixedParts(ClassicStorage::Encrypted)},
       0,
       Under(clone, MixedOutput()),
       12},
      {"a parts folder holding only text",
       {kModule,
        ClassicLayout::Parts,
        {{"readme.txt", ClassicPayload::Tar({TarEntry::File("r", "r")})}}},
       0,
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    const fs::path backupDir = tmp / "backup";
    const ClassicBackup backup = Backup({c.module}, c.encryptType);
    forge::WriteClassicBackup(backupDir, backup);
    MakeReadOnly(backupDir);
    const auto before = Snapshot(backupDir);
    auto handler = forge::OpenClassicBackup(backupDir, backup.keys.password);

    const bool twin = forge::IsTwinLayout(c.module.layout);
    EXPECT_EQ(RunModule(*handler, kModule, twin, tmp / "out"), c.count);
    EXPECT_EQ(Shown(Tree(tmp / "out")), Shown(c.out));
    EXPECT_EQ(Snapshot(backupDir), before);

    // Entry times: found wherever NamedEntries was unpacked.
    for (const auto& [path, entry] : NamedOutput()) {
      for (const auto& [written, data] : c.out) {
        if (written.size() < path.size() ||
            written.compare(written.size() - path.size(), path.size(), path) != 0)
          continue;
        EXPECT_EQ(ModifiedTime(tmp / "out" / written), entry.second) << written;
      }
    }
    EXPECT_FALSE(fs::exists(tmp / "out" / kModule / "emptydir"));
    EXPECT_FALSE(fs::exists(tmp / "out" / kModule / kModule / "emptydir"));
  }
}

TEST(ClassicModule, TarDataGoesThroughThePipeWithNothingWrittenOnTheWay) {
  const std::vector<ClassicFile> tarParts = {
      {"part.1.tar", ClassicPayload::Tar(NamedEntries())},
      {"part.2.tar", ClassicPayload::Tar({TarEntry::File("big.bin", kHead)})},
      {"part.10.tar", ClassicPayload::Tar({TarEntry::File("big.bin", kTail)})},
  };
  const ClassicModule modules[] = {
      {kModule, ClassicLayout::Tar, {{"", ClassicPayload::Tar(NamedEntries())}}},
      {kModule, ClassicLayout::Parts, tarParts},
  };
  for (const ClassicModule& module : modules) {
    SCOPED_TRACE(forge::IsFolderLayout(module.layout) ? "parts" : "single file");
    forge::TempDir tmp;
    const fs::path backupDir = tmp / "backup";
    const ClassicBackup backup = Backup({module});
    forge::WriteClassicBackup(backupDir, backup);
    auto handler = forge::OpenClassicBackup(backupDir, backup.keys.password);
    const auto before = Snapshot(backupDir);

    // The folders where a scratch file could go: the backup's, the output folder handed to
    // the module, the one for non-tar parts.
    fs::create_directories(tmp / "out" / kModule / kModule);
    CreationLog log;
    log.Watch(backupDir);
    if (forge::IsFolderLayout(module.layout))
      log.Watch(backupDir / forge::ClassicDataPath(module.layout, kModule));
    log.Watch(tmp / "out");
    log.Watch(tmp / "out" / kModule);
    log.Watch(tmp / "out" / kModule / kModule);

    EXPECT_GT(RunModule(*handler, kModule, false, tmp / "out"), 0u);
    const std::vector<fs::path> created = log.Created();
    EXPECT_FALSE(created.empty());
    for (const fs::path& p : created) {
      EXPECT_TRUE(fs::exists(p)) << p << " came and went";
      EXPECT_NE(p.string().rfind(backupDir.string(), 0), 0u) << p << " made in the backup";
    }
    EXPECT_EQ(Snapshot(backupDir), before);
  }
}

TEST(ClassicModule, AContainerIsReadFromAPrivateFileThatGoesAway) {
  struct Case {
    const char* what;
    ClassicStorage storage;
    bool walMode;
    std::set<std::string> vanished;  // beside the scratch file's name
  } cases[] = {
      {"encrypted", ClassicStorage::Encrypted, false, {""}},
      {"encrypted, WAL mode", ClassicStorage::Encrypted, true, {"", "-wal", "-shm"}},
      // SQLite would put -wal and -shm files beside the module file if it read it in place.
      {"stored in plain, WAL mode", ClassicStorage::Plain, true, {"", "-wal", "-shm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    const fs::path backupDir = tmp / "backup";
    const ClassicBackup backup =
        Backup({{kModule,
                 ClassicLayout::Db,
                 {{"", ClassicPayload::Apk(Container(), c.walMode), c.storage}}}});
    forge::WriteClassicBackup(backupDir, backup);
    MakeReadOnly(backupDir);
    auto handler = forge::OpenClassicBackup(backupDir, backup.keys.password);
    const auto before = Snapshot(backupDir);
    // A single-file module unpacks one level deeper, under its name; its scratch file too.
    const fs::path moduleOut = tmp / "out" / kModule / kModule;
    fs::create_directories(moduleOut);
    CreationLog log;
    log.Watch(moduleOut);
    log.Watch(backupDir);

    EXPECT_EQ(RunModule(*handler, kModule, false, tmp / "out"), 2u);
    EXPECT_EQ(Tree(tmp / "out"), Under(kModule + "/" + kModule, kContainerFiles));
    EXPECT_EQ(Snapshot(backupDir), before);

    std::vector<std::string> vanished;
    for (const fs::path& p : log.Created()) {
      ASSERT_EQ(p.parent_path(), moduleOut) << p;
      if (!fs::exists(p)) vanished.push_back(p.filename());
    }
    ASSERT_FALSE(vanished.empty());
    const std::string scratch = vanished.front();
    EXPECT_EQ(scratch[0], '.');
    std::set<std::string> suffixes;
    for (const std::string& name : vanished) {
      ASSERT_EQ(name.rfind(scratch, 0), 0u) << name;
      suffixes.insert(name.substr(scratch.size()));
    }
    EXPECT_EQ(suffixes, c.vanished);
  }
}

int64_t ProcessBytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

TEST(ClassicModule, PlaintextThatIsNoArchiveStopsTheDecryptionEarly) {
  // Printable at the head, so the key is accepted and the data streamed; 160 MiB, well past
  // what the 64 MiB pipe takes in before a write waits for the reader.
  constexpr uint64_t kSize = 160ull << 20;
  forge::TempDir tmp;
  const fs::path backupDir = tmp / "backup";
  const ClassicBackup backup =
      Backup({{kModule,
               ClassicLayout::Tar,
               {{"", ClassicPayload::Raw("plain words, not an archive\n", kSize, 3)}}}});
  forge::WriteClassicBackup(backupDir, backup);
  auto handler = forge::OpenClassicBackup(backupDir, backup.keys.password);

  const int64_t readBefore = ProcessBytesRead();
  auto run = std::async(std::launch::async,
                        [&] { return RunModule(*handler, kModule, false, tmp / "out"); });
  if (run.wait_for(std::chrono::minutes(3)) != std::future_status::ready) {
    std::fprintf(stderr, "the extraction hangs\n");
    std::abort();
  }
  EXPECT_EQ(run.get(), 0u);
  const int64_t read = ProcessBytesRead() - readBefore;
  EXPECT_LT(read, static_cast<int64_t>(kSize / 4 * 3)) << "the whole module was decrypted";
  EXPECT_EQ(Tree(tmp / "out"), Files{});
}

TEST(ClassicModule, APartThatIsNotDecryptedLeavesTheNextToProveTheKey) {
  // The right key is the second candidate (5000 iterations): a later part decrypted without
  // its head proved would take the first, wrong one.
  for (ClassicStorage first : {ClassicStorage::ForeignKey, ClassicStorage::Plain}) {
    SCOPED_TRACE(first == ClassicStorage::Plain ? "plain first part" : "undecryptable first part");
    forge::TempDir tmp;
    ClassicBackup backup =
        Backup({{kModule,
                 ClassicLayout::Parts,
                 {{"part.1.tar", ClassicPayload::Tar({TarEntry::File("one.txt", "1")}), first},
                  {"part.2.tar", ClassicPayload::Tar({TarEntry::File("two.txt", "2")})},
                  {"part.3.tar", ClassicPayload::Tar({TarEntry::File("three.txt", "3")})}}}});
    backup.keys.keyCase = forge::ClassicKeyCase::B;
    backup.keys.passwordIterations = 5000;
    forge::WriteClassicBackup(tmp / "backup", backup);
    auto handler = forge::OpenClassicBackup(tmp / "backup", backup.keys.password);

    testing::internal::CaptureStdout();
    const uint64_t count = RunModule(*handler, kModule, false, tmp / "out");
    testing::internal::GetCapturedStdout();
    Files expected = {{"two.txt", "2"}, {"three.txt", "3"}};
    if (first == ClassicStorage::Plain) expected["one.txt"] = "1";
    EXPECT_EQ(count, expected.size());
    EXPECT_EQ(Tree(tmp / "out"), Under(kModule, expected));
    EXPECT_EQ(handler->m_keyIterations, 5000);
  }
}

TEST(ClassicModule, ASecondRunGivesTheSameFiles) {
  struct Case {
    const char* what;
    std::vector<ClassicFile> parts;
    Files out;
    uint64_t count;  // the two halves of a split file count once each
  } cases[] = {
      {"every kind of part", MixedParts(ClassicStorage::Encrypted), MixedOutput(), 12},
      // The module ends on the path it begins with: a run must not append to the last one.
      {"a module beginning and ending with one file",
       {{"part.1.tar", ClassicPayload::Tar({TarEntry::File("big.bin", kHead)})},
        {"part.2.tar", ClassicPayload::Tar({TarEntry::File("big.bin", kTail)})}},
       {{"big.bin", kHead + kTail}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    const ClassicBackup backup = Backup({{kModule, ClassicLayout::Parts, c.parts}});
    forge::WriteClassicBackup(tmp / "backup", backup);
    auto handler = forge::OpenClassicBackup(tmp / "backup", backup.keys.password);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      EXPECT_EQ(RunModule(*handler, kModule, false, tmp / "out"), c.count);
      EXPECT_EQ(Shown(Tree(tmp / "out")), Shown(Under(kModule, c.out)));
    }
  }
}

// An ar archive: its head is text broken by a line feed.
std::string ArArchive(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "!<arch>\n";
  for (const auto& [name, data] : members) {
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", (name + "/").c_str(),
                  "1500000000", "0", "0", "100644", data.size());
    out += std::string(header, 60) + data;
    if (data.size() % 2 != 0) out += "\n";
  }
  return out;
}

TEST(ClassicModule, DataWithATextHeadIsReadAsTarOnly) {
  // An ar archive passes the plaintext test (its head is text) but is no tar: nothing of it is
  // written, whether it was decrypted or stored in plain.
  struct Case {
    const char* what;
    std::string data;
    ClassicStorage storage;
    Files out;
    uint64_t count;
  } cases[] = {
      {"ar archive", ArArchive({{"a.txt", "odd"}, {"b.txt", "even"}}), ClassicStorage::Encrypted,
       {}, 0},
      {"ar archive stored in plain", ArArchive({{"a.txt", "odd"}}), ClassicStorage::Plain, {}, 0},
      {"text", "\r\nno archive at all\r\n", ClassicStorage::Encrypted, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    const ClassicBackup backup =
        Backup({{kModule, ClassicLayout::Tar, {{"", ClassicPayload::Raw(c.data), c.storage}}}});
    forge::WriteClassicBackup(tmp / "backup", backup);
    auto handler = forge::OpenClassicBackup(tmp / "backup", backup.keys.password);
    EXPECT_EQ(RunModule(*handler, kModule, false, tmp / "out"), c.count);
    EXPECT_EQ(Tree(tmp / "out"), Under(kModule + "/" + kModule, c.out));
  }
}

TEST(ClassicModule, NamesFromTheBackupStayWhereTheyBelong) {
  // The module name comes from info.xml: its sub-folder is one plain component. Part files are
  // opened by the names the folder lists, whatever characters they hold.
  struct Case {
    std::string module;
    std::string folder;  // where a non-tar part's files land, below the output folder
  } cases[] = {{"..", "__"}, {".", "_"}, {"a/b", "a_b"}, {"a\\b", "a_b"}, {"com.x", "com.x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    forge::TempDir tmp;
    fs::create_directories(tmp / "parts");
    ASSERT_TRUE(forge::WriteTarFile(tmp / "parts" / "we?ird:name.tar", forge::TarFormat::Ustar,
                                    {TarEntry::File("t.txt", "tar part")}));
    ASSERT_TRUE(forge::WriteTarFile(tmp / "parts" / "other.bin", forge::TarFormat::Ustar,
                                    {TarEntry::File("o.txt", "other part")}));
    HuaweiBackupHandler handler(P(tmp / "backup"));
    handler.m_generation = BackupGeneration::kClassic;
    EXPECT_EQ(ExtractClassicModule(handler, P(tmp / "parts"), P(tmp / "out" / "x"), c.module, true),
              2u);
    EXPECT_EQ(Tree(tmp / "out"),
              (Files{{"x/t.txt", "tar part"}, {"x/" + c.folder + "/o.txt", "other part"}}));
  }
}

TEST(ClassicModule, ABackupDeclaredUnencryptedOpensWithTheDefaultPassword) {
  struct Case {
    const char* what;
    std::string ini;
    uint64_t count;  // with a typed password that is not the backup's
  } cases[] = {
      {"narrow text", forge::BackupInfoIni(0), 1},
      {"UTF-16 with byte order mark", forge::BackupInfoIni(0, true), 1},
      {"declared protected", forge::BackupInfoIni(1, true), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    ClassicBackup backup = Backup({{kModule,
                                    ClassicLayout::Tar,
                                    {{"", ClassicPayload::Tar({TarEntry::File("a.txt", "A")})}}}});
    backup.keys.password = DefaultDecryptKey();
    backup.backupInfoIni = c.ini;
    forge::WriteClassicBackup(tmp / "backup", backup);
    auto handler = forge::OpenClassicBackup(tmp / "backup", "typed by the user");
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunModule(*handler, kModule, false, tmp / "out"), c.count);
    testing::internal::GetCapturedStdout();
  }
}

// With several writers a single module file is read where it lies: the writers read and
// decrypt its plain entries themselves, a GCM tag is checked by a pass of its own. The files,
// their times, the count, the checks and every line printed must be those of one writer, for
// CTR and GCM, a sound file and one damaged in an entry's data, and entries that stay with the
// reader (small ones, sparse ones, the last one cut off by the end of the file).
TEST(ClassicModule, SeveralWritersReadingTheModuleFileGiveWhatOneWriterGives) {
  std::vector<TarEntry> entries;
  for (int i = 0; i < 60; ++i) {
    const size_t size = i % 10 == 0 ? (2 << 20) + 77 * i : (i % 3 == 0 ? 20000 + i : 300 + i);
    entries.push_back(Timed(
        TarEntry::File("d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                       forge::PatternBytes(static_cast<uint32_t>(i), 0, size)),
        1500000000 + i));
  }
  std::string sparse(200000, '\0');
  sparse.replace(0, 100, std::string(100, 's'));
  sparse.replace(150000, 100, std::string(100, 't'));
  entries.push_back(TarEntry::File("sparse.bin", sparse));
  entries.back().sparseData = {{0, 100}, {150000, 100}};
  entries.back().mtime = 1400000000;
  entries.push_back(Timed(TarEntry::File("last.bin", forge::PatternBytes(99, 0, 500000)), 1400000001));
  std::string tar;
  ASSERT_TRUE(forge::WriteTarToMemory(forge::TarFormat::Pax, entries, tar));
  const std::string cut = tar.substr(0, tar.size() - 10240 - 200000);

  struct Case {
    const char* what;
    int encryptType;
    std::string plain;
    int64_t damageAt;  // a stored byte flipped, or -1
  } cases[] = {
      {"CTR", 0, tar, -1},
      {"GCM", 1, tar, -1},
      {"GCM damaged", 1, tar, 5 << 20},
      {"CTR cut off in the last entry", 0, cut, -1},
      {"GCM cut off in the last entry", 2, cut, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    const ClassicBackup backup =
        Backup({{kModule, ClassicLayout::Tar, {{"", ClassicPayload::Raw(c.plain)}}}},
               c.encryptType);
    forge::WriteClassicBackup(tmp / "backup", backup);
    if (c.damageAt >= 0) {
      const fs::path stored = tmp / "backup" / forge::ClassicDataPath(ClassicLayout::Tar, kModule);
      std::string bytes = ReadAll(stored);
      ASSERT_LT(c.damageAt, static_cast<int64_t>(bytes.size()));
      bytes[static_cast<size_t>(c.damageAt)] ^= 0x04;
      WriteAll(stored, bytes);
    }
    struct Outcome {
      uint64_t count = 0;
      Files files;
      std::map<std::string, time_t> times;
      std::string printed;
      uint64_t verified = 0, damaged = 0, unchecked = 0;
    } outcomes[2];
    const unsigned writers[2] = {1, 8};
    for (int w = 0; w < 2; ++w) {
      auto handler = forge::OpenClassicBackup(tmp / "backup", backup.keys.password);
      handler->m_writerThreads = writers[w];
      handler->m_archiveExtractor->writers = writers[w];
      const fs::path out = tmp / ("out" + std::to_string(writers[w]));
      testing::internal::CaptureStdout();
      outcomes[w].count = RunModule(*handler, kModule, false, out);
      outcomes[w].printed = testing::internal::GetCapturedStdout();
      outcomes[w].files = Tree(out);
      // A file that lost data (the cut one) keeps the time of writing: alike only as "now".
      const time_t now = std::time(nullptr) - 60;
      for (const auto& [path, data] : outcomes[w].files) {
        const time_t modified = ModifiedTime(out / path);
        outcomes[w].times[path] = modified >= now ? -1 : modified;
      }
      outcomes[w].verified = handler->m_fileChecks.verified;
      outcomes[w].damaged = handler->m_fileChecks.damaged;
      outcomes[w].unchecked = handler->m_fileChecks.unchecked;
    }
    EXPECT_GT(outcomes[0].count, 50u);
    EXPECT_EQ(outcomes[1].count, outcomes[0].count);
    EXPECT_EQ(Shown(outcomes[1].files), Shown(outcomes[0].files));
    EXPECT_EQ(outcomes[1].times, outcomes[0].times);
    EXPECT_EQ(outcomes[1].printed, outcomes[0].printed);
    EXPECT_EQ(outcomes[1].verified, outcomes[0].verified);
    EXPECT_EQ(outcomes[1].damaged, outcomes[0].damaged);
    EXPECT_EQ(outcomes[1].unchecked, outcomes[0].unchecked);
    EXPECT_EQ(outcomes[0].damaged, c.damageAt >= 0 ? 1u : 0u);
  }
}

TEST(PipeWriter, WritesWholeChunksAndStopsTheWriterWhenTheReaderIsGone) {
  struct Case {
    const char* what;
    const char* data;
    bool readerGone;
    bool answer;
    bool writeOpenAfter;
  } cases[] = {
      {"a chunk", "chunk", false, true, true},
      {"the end mark leaves the pipe open", nullptr, false, true, true},
      {"the end mark after the reader left", nullptr, true, true, true},
      {"a chunk after the reader left", "chunk", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::RingPipe pipe(64);
    if (c.readerGone) pipe.CloseRead();
    const PipeWriter writer{&pipe};
    EXPECT_EQ(writer(c.data, c.data ? 5 : 0), c.answer);
    EXPECT_EQ(pipe.WriteOpen(), c.writeOpenAfter);
    if (!c.readerGone) {
      pipe.CloseWrite();
      char buffer[16];
      const int64_t n = pipe.Read(buffer, sizeof buffer);
      EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<int64_t>(n, 0))),
                c.data ? c.data : "");
    }
  }
}

}  // namespace
