// Hostile and damaged backups of both generations, each extracted from a read-only backup
// folder as the worker does: whatever the backup holds, the run ends, writes nothing outside
// its output folder, leaves the backup folder as it was, and counts only what it wrote whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "extract/hostile_test_util.h"
#include "forge/classic_backup.h"
#include "forge/descriptor_writer.h"
#include "forge/module_file.h"
#include "forge/next_backup.h"
#include "forge/tar_writer.h"

namespace {

using namespace hostile;
using forge::ClassicBackup;
using forge::ClassicFile;
using forge::ClassicLayout;
using forge::ClassicModule;
using forge::ClassicPayload;
using forge::ClassicStorage;
using forge::NextListedFile;
using forge::TarEntry;
using forge::TarEntryType;
using forge::TarFormat;

// The writers, the stored paths and the expected output paths all use this one name, so each
// backup made by the helpers here holds a single module.
const std::string kModule = "com.example.app";

// Binary mode keeps each byte as stored. A file that cannot be opened reads as an empty string,
// which FlipByte then reports through its size check.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on to read, snapshot or extract it.
void WriteAll(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// XORs one byte in place and keeps the size, so later offsets still hold. The mask must not be
// zero, or nothing changes. An offset past the end records a failure and returns from this helper
// alone, leaving the file as it was.
void FlipByte(const fs::path& file, size_t at, unsigned char mask) {
  std::string bytes = ReadAll(file);
  ASSERT_LT(at, bytes.size());
  bytes[at] = static_cast<char>(bytes[at] ^ mask);
  WriteAll(file, bytes);
}

// The size should be below the present one: resize_file would otherwise lengthen the file with
// zeros instead of cutting it.
void CutTo(const fs::path& file, uint64_t size) {
  std::error_code ec;
  fs::resize_file(file, size, ec);
  ASSERT_FALSE(ec) << file;
}

// Replaces the first match only. If the text is not found, the test is marked as failed and the
// text comes back unchanged, so a case whose damage no longer fits the descriptor's wording cannot
// pass unnoticed.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Takes and returns the entry by value so that a time can be set inside an initializer list, where
// entries are built in passing.
TarEntry Timed(TarEntry entry, int64_t mtime) {
  entry.mtime = mtime;
  return entry;
}

std::string Tar(const std::vector<TarEntry>& entries, TarFormat format = TarFormat::Ustar) {
  std::string out;
  EXPECT_TRUE(forge::WriteTarToMemory(format, entries, out));
  return out;
}

// Offset of the header of the entry called `name` in a tar without extended headers.
size_t HeaderOf(const std::string& tar, const std::string& name) {
  // Tar headers and padded data both start on 512-byte boundaries, so one look per block is
  // enough. The comparison takes in the NUL after the name, so "c.txt" does not match "c.txt2".
  // Data blocks are compared too, hence the contents must not begin a block with a searched name
  // and a NUL.
  for (size_t at = 0; at + 512 <= tar.size(); at += 512) {
    if (tar.compare(at, name.size() + 1, name.c_str(), name.size() + 1) == 0) return at;
  }
  ADD_FAILURE() << "no header for " << name;
  // The failure above does not stop the test, and a value has to be returned; offset 0 is then
  // merely a placeholder.
  return 0;
}

// Gives the header at `at` another size field, with its checksum made right again.
void SetDeclaredSize(std::string& tar, size_t at, uint64_t size) {
  char field[16];
  // The size field is eleven octal digits and a NUL, twelve bytes at offset 124. 8 << 20 is
  // 8388608, written as 00040000000. Sizes must stay below 8^11 bytes (8 GiB) to fit.
  std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(size));
  std::memcpy(&tar[at + 124], field, 12);
  // By the tar rule the checksum is summed with its own eight bytes counted as spaces, so they
  // have to be blanked before the loop.
  std::memset(&tar[at + 148], ' ', 8);
  unsigned sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[at + i]);
  // The largest possible sum is 512 * 255 = 130560, octal 377000, so six digits always suffice.
  // Seven bytes are copied, the digits and a NUL; the eighth stays the space set above.
  std::snprintf(field, sizeof field, "%06o", sum);
  std::memcpy(&tar[at + 148], field, 7);
}

// The bytes of an SQLite database made by these statements.
std::string SqliteFile(const std::string& statements) {
  // The database is made on disk because its raw file bytes are what the backup needs. The folder
  // has to outlive the read at the end.
  forge::TempDir tmp;
  const fs::path file = tmp / "made.db";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  // The message is allocated by SQLite and goes back through its own free function, which accepts
  // null when the statements succeeded.
  sqlite3_free(error);
  // Closing comes before reading, so that the connection has finished with the file when its bytes
  // are taken.
  sqlite3_close(db);
  return ReadAll(file);
}

// ---- snapshots ----

// The checks below rest on the snapshot seeing every kind of change, also deeper than PATH_MAX.
TEST(TreeSnapshot, SeesEveryKindOfChange) {
  // Twenty components of 250 characters and a slash make 20 * 251 = 5020 characters, beyond
  // Linux's PATH_MAX of 4096, while each component stays within the 255 bytes a file name may
  // have.
  const std::string deep = [] {
    std::string p;
    for (int i = 0; i < 20; ++i) p += std::string(250, 'd') + "/";
    return p;
  }();
  // Each `change` is given the root of a fresh tree that holds a.txt, an empty folder `sub` and a
  // symlink `link`.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string seen = "";  // a path the snapshot afterwards must hold
  } cases[] = {
      {"contents of the same size", [](const fs::path& r) { FlipByte(r / "a.txt", 0, 1); }},
      {"a longer file",
       [](const fs::path& r) { std::ofstream(r / "a.txt", std::ios::app) << "x"; }},
      {"mode", [](const fs::path& r) { chmod((r / "a.txt").c_str(), 0600); }},
      {"modification time",
       [](const fs::path& r) {
         // The first element is the access time and the second the modification time, which is set
         // to 1000 seconds after the epoch. The contents stay the same.
         const struct timespec times[2] = {{1, 0}, {1000, 0}};
         utimensat(AT_FDCWD, (r / "a.txt").c_str(), times, 0);
       }},
      {"a file made and removed again",
       [](const fs::path& r) {
         // Afterwards the tree lists the same names as before. What remains is the changed
         // modification time of `sub`, so the snapshot has to record times of folders as well as
         // of files.
         WriteAll(r / "sub" / "tmp", "t");
         fs::remove(r / "sub" / "tmp");
       }},
      {"a link retargeted",
       [](const fs::path& r) {
         // The old link has to go first, because create_symlink does not replace an existing name.
         fs::remove(r / "link");
         fs::create_symlink("elsewhere", r / "link");
       }},
      {"a new file deeper than PATH_MAX",
       [](const fs::path& r) {
         // Goes down one folder at a time through descriptors, since the kernel refuses a single
         // path of this length. Each parent is closed once its child is open, so the walk holds at
         // most two descriptors.
         const int fd = open((r / "sub").c_str(), O_RDONLY | O_DIRECTORY);
         int dir = fd;
         for (int i = 0; i < 20; ++i) {
           const std::string part(250, 'd');
           mkdirat(dir, part.c_str(), 0777);
           const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY);
           close(dir);
           dir = next;
         }
         close(openat(dir, "leaf", O_CREAT | O_WRONLY, 0644));
         close(dir);
       },
       "sub/" + deep + "leaf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    fs::create_directories(tmp / "sub");
    WriteAll(tmp / "a.txt", "abc");
    fs::create_symlink("a.txt", tmp / "link");
    const forge::TreeSnapshot before = forge::SnapshotTree(tmp.path());
    // Two snapshots with nothing done in between must agree. Otherwise the difference demanded
    // after the change would prove nothing.
    EXPECT_EQ(forge::DescribeChanges(before, forge::SnapshotTree(tmp.path())), "");
    c.change(tmp.path());
    const forge::TreeSnapshot after = forge::SnapshotTree(tmp.path());
    EXPECT_NE(forge::DescribeChanges(before, after), "");
    // A difference alone could come from the changed time of `sub`; finding the leaf's own path
    // shows that the snapshot went all the way down.
    if (!c.seen.empty()) {
      EXPECT_EQ(after.count(c.seen), 1u);
    }
  }
}

// ---- classic backups ----

struct ClassicPlan {
  // What the forge writes into the arena's backup folder before any damage is done.
  ClassicBackup backup;
  // Applied to the written backup folder before the run.
  std::function<void(const forge::ClassicBackupFiles&)> damage;
  // Left empty by cases in which nothing may come out. Otherwise it holds the files that must be
  // written whole and, as its second member, paths of entries that were cut off and must not be
  // counted.
  Expected want;
};

// Layouts with a single file per module pass one ClassicFile with an empty name; the Parts layout
// names each of its parts.
ClassicModule Module(ClassicLayout layout, std::vector<ClassicFile> files) {
  return {kModule, layout, std::move(files)};
}

// One tar part in the module's parts folder: its entries land in out/<module>/.
ClassicPlan TarPart(std::vector<TarEntry> entries, TarFormat format = TarFormat::Ustar) {
  ClassicPlan plan;
  plan.backup.modules.push_back(Module(
      ClassicLayout::Parts, {{"part.1.tar", ClassicPayload::Tar(std::move(entries), format)}}));
  return plan;
}

// A single module file (<module>.tar) holding these bytes: what they unpack to lands in
// out/<module>/<module>/.
ClassicPlan SingleFile(std::string bytes, int encryptType = 0) {
  // The damage cases with encryptType 1 are the GCM ones; the others keep the default 0.
  ClassicPlan plan;
  plan.backup.encryptType = encryptType;
  plan.backup.modules.push_back(
      Module(ClassicLayout::Tar, {{"", ClassicPayload::Raw(std::move(bytes))}}));
  return plan;
}

// With no part name this is the module's single data file, the target of most damage. With one it
// is a file inside the module's parts folder.
fs::path StoredFile(const forge::ClassicBackupFiles& files, ClassicLayout layout,
                    const std::string& part = "") {
  const fs::path data = files.dir / forge::ClassicDataPath(layout, kModule);
  return part.empty() ? data : data / part;
}

// M is the output prefix for parts and for NEXT modules. MM is the one for single files and
// containers, whose contents land one folder deeper.
const std::string M = kModule + "/";
const std::string MM = kModule + "/" + kModule + "/";

// a.txt, big.bin and c.txt, with the offsets damage is aimed at.
struct ThreeEntries {
  // `tar` has to stay the first member, because members are initialised in order and the offsets
  // below are searched in it. The a.txt header is at 0 and its padded data at 512, the big.bin
  // header at 1024 and its data at 1536. 100000 bytes pad to 100352, which puts the c.txt header
  // at 101888. The distinct times let a case check whose time a file was given.
  std::string tar = Tar({Timed(TarEntry::File("a.txt", std::string(100, 'a')), 1500000001),
                         Timed(TarEntry::Generated("big.bin", 100000, 7), 1500000002),
                         Timed(TarEntry::File("c.txt", "C"), 1500000003)});
  // Made with the same seed and length as the Generated entry above, so it is the content expected
  // of big.bin; changing one means changing the other.
  std::string big = forge::PatternBytes(uint32_t{7}, uint64_t{0}, size_t{100000});
  size_t bigData = HeaderOf(tar, "big.bin") + 512;
  size_t cHeader = HeaderOf(tar, "c.txt");
};

// For runs in which no entry is cut off: the second member of Expected stays empty.
Expected Complete(std::map<std::string, Want> files) { return {std::move(files), {}}; }

// Cases are functions rather than ready plans, because absolute names and the paths expected from
// them depend on where the arena of that run lies. Each case gets an arena of its own, so no
// output or damage carries over to the next one.
TEST(HostileBackup, ClassicModulesStayInsideTheOutputFolder) {
  struct Case {
    const char* what;
    std::function<ClassicPlan(const Arena&)> make;
  } cases[] = {
      {"a sound module, for comparison",
       [](const Arena&) {
         // If this one fails, the fault lies in the setup or in plain extraction, and the results
         // of the hostile cases say little.
         ClassicPlan p = TarPart({Timed(TarEntry::File("dir/a.txt", "A"), 1500000000)});
         p.want = Complete({{M + "dir/a.txt", {"A", 1500000000}}});
         return p;
       }},
      {"entry names that climb out",
       [](const Arena&) {
         // Names that climb are dropped whole, not shortened to their harmless part: no p1 to p4
         // is expected anywhere. Even in/.., which leads back to the module folder itself, yields
         // nothing. The last entry shows that refusing the others does not end the tar.
         ClassicPlan p =
             TarPart({TarEntry::File("../decoy/p1", "x"), TarEntry::File("../../decoy/p2", "x"),
                      TarEntry::File("../../../decoy/p3", "x"),
                      TarEntry::File("in/../../../decoy/p4", "x"), TarEntry::File("..", "x"),
                      TarEntry::File("in/..", "x"), TarEntry::File("ok.txt", "ok")});
         p.want = Complete({{M + "ok.txt", {"ok"}}});
         return p;
       }},
      {"absolute entry names",
       [](const Arena& a) {
         // Absolute names are kept but placed below the module folder: //two/abs2 loses its
         // leading slashes and becomes two/abs2. A bare slash leaves no name at all, so its entry
         // is dropped.
         ClassicPlan p = TarPart({TarEntry::File(a.DecoyAbsolute("abs1"), "1"),
                                  TarEntry::File("//two/abs2", "2"), TarEntry::File("/", "3")});
         p.want =
             Complete({{M + a.Relative(a.DecoyAbsolute("abs1")), {"1"}}, {M + "two/abs2", {"2"}}});
         return p;
       }},
      {"links and nodes are not made, and nothing is written through them",
       [](const Arena& a) {
         // Each link is followed by a file that would go through it if the link had been made:
         // up/x would land in the decoy folder, and `keep` would overwrite keep.txt there.
         ClassicPlan p = TarPart({
             TarEntry::Node(TarEntryType::Symlink, "up", "../../decoy"),
             TarEntry::File("up/x", "through a link"),
             TarEntry::Node(TarEntryType::Symlink, "abs", a.decoy.string()),
             TarEntry::File("abs/y", "through an absolute link"),
             TarEntry::Node(TarEntryType::Symlink, "keep", a.DecoyAbsolute("keep.txt")),
             TarEntry::File("keep", "over a link to a file"),
             TarEntry::Node(TarEntryType::HardLink, "hard", "../../decoy/keep.txt"),
             TarEntry::Node(TarEntryType::HardLink, "hard2", a.DecoyAbsolute("keep.txt")),
             TarEntry::Node(TarEntryType::CharDevice, "dev"),
             TarEntry::Node(TarEntryType::Fifo, "fifo"),
             TarEntry::File("after.txt", "after"),
         });
         // As the links were never made, `up` and `abs` become ordinary folders and `keep` an
         // ordinary file, all inside the output, with the contents of the later entries.
         p.want = Complete({{M + "up/x", {"through a link"}},
                            {M + "abs/y", {"through an absolute link"}},
                            {M + "keep", {"over a link to a file"}},
                            {M + "after.txt", {"after"}}});
         return p;
       }},
      {"names too long for the file system, and a path longer than PATH_MAX",
       [](const Arena&) {
         // 20 * 241 = 4820 characters exceed PATH_MAX, yet each component of 240 is a legal name.
         // The names of 300 and 256 bytes fail for the other reason: 255 is the limit, and 256 is
         // the first length over it. Pax is needed because ustar headers have no room for such
         // paths.
         std::string deep;
         for (int i = 0; i < 20; ++i) deep += std::string(240, 'd') + "/";
         ClassicPlan p = TarPart({TarEntry::File(std::string(300, 'n'), "too long"),
                                  TarEntry::File("sub/" + std::string(256, 'n'), "too long"),
                                  Timed(TarEntry::File(deep + "leaf.txt", "deep"), 1500000000),
                                  TarEntry::File("short.txt", "short")},
                                 TarFormat::Pax);
         // The long path must really be written, with its time, while names the file system cannot
         // hold are left out of the count. short.txt comes last to show that the run carried on
         // past the failures.
         p.want = Complete(
             {{M + deep + "leaf.txt", {"deep", 1500000000}}, {M + "short.txt", {"short"}}});
         return p;
       }},
      {"names that are not UTF-8",
       [](const Arena&) {
         // The byte 0xFF occurs in no valid UTF-8 text. The file is still extracted, with U+FFFD
         // (bytes EF BF BD) in place of that byte.
         ClassicPlan p = TarPart(
             {TarEntry::File("ok.txt", "2"), TarEntry::File("bad\xFF.txt", "1")}, TarFormat::Pax);
         p.want = Complete({{M + "bad\xEF\xBF\xBD.txt", {"1"}}, {M + "ok.txt", {"2"}}});
         return p;
       }},
      {"a tar that ends inside an entry",
       [](const Arena&) {
         const ThreeEntries t;
         // The tar is cut before it is encrypted, so the ciphertext itself is sound. It ends at
         // 1536 + 50000 = 51536: a.txt is whole, big.bin has half its bytes, and c.txt is gone.
         ClassicPlan p = SingleFile(t.tar.substr(0, t.bigData + 50000));
         p.want = {{{MM + "a.txt", {std::string(100, 'a'), 1500000001}}}, {MM + "big.bin"}};
         return p;
       }},
      {"a tar whose declared size runs past its data",
       [](const Arena&) {
         ThreeEntries t;
         // The header claims 8388608 bytes while only about 100000 follow. The c.txt header then
         // counts as data of big.bin, which is why c.txt is missing from the expected files.
         SetDeclaredSize(t.tar, t.bigData - 512, 8 << 20);
         ClassicPlan p = SingleFile(t.tar);
         p.want = {{{MM + "a.txt", {std::string(100, 'a')}}}, {MM + "big.bin"}};
         return p;
       }},
      {"a flipped bit in the head of the ciphertext: the key is refused",
       [](const Arena&) {
         // `want` stays empty: with the head damaged the file looks as if it had been decrypted
         // with a wrong key, and not even the untouched later entries are extracted.
         ClassicPlan p = SingleFile(ThreeEntries().tar);
         p.damage = [](const forge::ClassicBackupFiles& f) {
           FlipByte(StoredFile(f, ClassicLayout::Tar), 0, 0x80);
         };
         return p;
       }},
      {"a flipped bit inside an entry's data (GCM, whose tag is not checked)",
       [](const Arena&) {
         const ThreeEntries t;
         ClassicPlan p = SingleFile(t.tar, 1);
         // GCM encrypts like a stream cipher, so byte n of the stored file decrypts to byte n of
         // the tar, and a flipped bit changes that bit alone. Here n is 1536 + 1234 = 2770.
         const size_t at = t.bigData + 1234;
         p.damage = [at](const forge::ClassicBackupFiles& f) {
           FlipByte(StoredFile(f, ClassicLayout::Tar), at, 0x01);
         };
         // The expected content gets the same flip at the same place. The entry has its full
         // length, so it counts as written.
         std::string big = t.big;
         big[1234] = static_cast<char>(big[1234] ^ 0x01);
         p.want = Complete({{MM + "a.txt", {std::string(100, 'a')}},
                            {MM + "big.bin", {big, 1500000002}},
                            {MM + "c.txt", {"C"}}});
         return p;
       }},
      {"a flipped bit inside a later header",
       [](const Arena&) {
         const ThreeEntries t;
         ClassicPlan p = SingleFile(t.tar);
         // This hits the second byte of the entry's name. The header no longer agrees with its
         // checksum, so c.txt is not extracted, while the two entries before it are kept and
         // counted.
         const size_t at = t.cHeader + 1;
         p.damage = [at](const forge::ClassicBackupFiles& f) {
           FlipByte(StoredFile(f, ClassicLayout::Tar), at, 0x01);
         };
         p.want = Complete({{MM + "a.txt", {std::string(100, 'a')}}, {MM + "big.bin", {t.big}}});
         return p;
       }},
      {"ciphertext cut short (GCM)",
       [](const Arena&) {
         const ThreeEntries t;
         ClassicPlan p = SingleFile(t.tar, 1);
         // Same place as in the cut tar above, but here the stored ciphertext is shortened. What
         // is left still decrypts, so a.txt comes out and big.bin stays unfinished.
         const size_t cut = t.bigData + 50000;
         p.damage = [cut](const forge::ClassicBackupFiles& f) {
           CutTo(StoredFile(f, ClassicLayout::Tar), cut);
         };
         p.want = {{{MM + "a.txt", {std::string(100, 'a')}}}, {MM + "big.bin"}};
         return p;
       }},
      {"ciphertext shorter than a GCM tag",
       [](const Arena&) {
         ClassicPlan p = SingleFile(ThreeEntries().tar, 1);
         p.damage = [](const forge::ClassicBackupFiles& f) {
           // A reader that takes the tag's length off the file size would fall below zero with ten
           // bytes, which in unsigned arithmetic is a huge length.
           CutTo(StoredFile(f, ClassicLayout::Tar), 10);
         };
         return p;
       }},
      {"an empty module file",
       [](const Arena&) {
         ClassicPlan p;
         // Stored plain so that the file in the backup really has zero bytes.
         p.backup.modules.push_back(
             Module(ClassicLayout::Tar, {{"", ClassicPayload::Raw(""), ClassicStorage::Plain}}));
         return p;
       }},
      {"an empty part before a sound one",
       [](const Arena&) {
         // An empty part may be skipped but must not end the module: the entries of part.2.tar are
         // still due.
         ClassicPlan p;
         p.backup.modules.push_back(
             Module(ClassicLayout::Parts,
                    {{"part.1.tar", ClassicPayload::Raw(""), ClassicStorage::Plain},
                     {"part.2.tar", ClassicPayload::Tar({TarEntry::File("two.txt", "2")})}}));
         p.want = Complete({{M + "two.txt", {"2"}}});
         return p;
       }},
      {"a module file that is a FIFO",
       [](const Arena&) {
         ClassicPlan p = SingleFile(ThreeEntries().tar);
         p.damage = [](const forge::ClassicBackupFiles& f) {
           // Opening a FIFO for reading blocks until somebody writes to it, and here nobody does,
           // so a plain open would never return. The stored file is removed first because mkfifo
           // fails on an existing name.
           const fs::path stored = StoredFile(f, ClassicLayout::Tar);
           fs::remove(stored);
           ASSERT_EQ(mkfifo(stored.c_str(), 0644), 0);
         };
         return p;
       }},
      {"container paths that climb out or are absolute",
       [](const Arena& a) {
         forge::ApkDataContainer c;
         // The third path climbs with backslashes. It is expected to be dropped like the others,
         // so a backslash has to count as a separator when climbing is checked.
         const std::vector<std::string> paths = {"../decoy/s1", "../../../decoy/s2",
                                                 "in\\..\\..\\..\\decoy\\s3", a.DecoyAbsolute("s4"),
                                                 "ok/s5"};
         // The index joins a path row to its data row and starts at 1, so paths[3], the absolute
         // one, carries "data 4" and ok/s5 carries "data 5".
         for (size_t i = 0; i < paths.size(); ++i) {
           c.info.push_back({static_cast<int>(i + 1), paths[i]});
           c.data.push_back(
               {static_cast<int>(i + 1), "data " + std::to_string(i + 1), std::nullopt});
         }
         ClassicPlan p;
         p.backup.modules.push_back(Module(ClassicLayout::Db, {{"", ClassicPayload::Apk(c)}}));
         p.want = Complete(
             {{MM + a.Relative(a.DecoyAbsolute("s4")), {"data 4"}}, {MM + "ok/s5", {"data 5"}}});
         return p;
       }},
      {"a container whose path table is an endless view",
       [](const Arena&) {
         // The view takes the place of the path table and has the columns a reader asks for, but
         // its recursion has no end condition, so reading its rows never finishes. Creating it
         // does not run it, so the database itself is made at once. No file is expected from it.
         return SingleFile(SqliteFile(
             "create table apk_file_data(file_index, file_length, file_data);"
             "insert into apk_file_data values(1, 1, 'x');"
             "create view apk_file_info as with recursive c(x) as (select 1 union all select x + 1 "
             "from c) select 'p.txt' as file_path, 1 as file_index from c;"));
       }},
      {"a container whose data is made by a generated column, not stored",
       [](const Arena&) {
         // The column is computed on reading, so a file of a few kilobytes presents 8000000 bytes
         // per row, although the declared length is 0. The insert leaves the column out because
         // generated columns cannot be given a value. Nothing may be extracted.
         return SingleFile(SqliteFile(
             "create table apk_file_info(file_path text, file_index int);"
             "insert into apk_file_info values('big.bin', 1);"
             "create table apk_file_data(file_index int, file_length int,"
             " file_data blob as (zeroblob(8000000)));"
             "insert into apk_file_data(file_index, file_length) values(1, 0), (1, 0);"));
       }},
      {"a module row without its key message",
       [](const Arena&) {
         ClassicPlan p = TarPart({TarEntry::File("a.txt", "A")});
         p.damage = [](const forge::ClassicBackupFiles& f) {
           const std::string xml = ReadAll(f.dir / "info.xml");
           // Has to match the column exactly as the descriptor writer renders it; if that changes,
           // Replaced reports the missing text.
           const std::string column = "<column name=\"encMsgV3\"><value String=\"" +
                                      f.modules.at(kModule).encMsgV3 + "\"/></column>";
           WriteAll(f.dir / "info.xml", Replaced(xml, column, ""));
         };
         return p;
       }},
      {"a key message of the wrong type",
       [](const Arena&) {
         ClassicPlan p = TarPart({TarEntry::File("a.txt", "A")});
         p.damage = [](const forge::ClassicBackupFiles& f) {
           // Only the attribute's name changes, from String to Integer. The message itself is
           // still there, but must not be used.
           WriteAll(f.dir / "info.xml", Replaced(ReadAll(f.dir / "info.xml"),
                                                 "<column name=\"encMsgV3\"><value String=",
                                                 "<column name=\"encMsgV3\"><value Integer="));
         };
         return p;
       }},
      {"an info.xml nested 100000 elements deep",
       [](const Arena&) {
         ClassicPlan p = TarPart({TarEntry::File("a.txt", "A")});
         p.damage = [](const forge::ClassicBackupFiles& f) {
           std::string xml = "<info.xml>";
           // None of the elements is closed. Code that goes down one call per level would run out
           // of stack long before the end of the text.
           for (int i = 0; i < 100000; ++i) xml += "<row table=\"BackupFileModuleInfo\">";
           WriteAll(f.dir / "info.xml", xml);
         };
         return p;
       }},
      {"an encryption type that is no number",
       [](const Arena&) {
         ClassicPlan p = TarPart({TarEntry::File("a.txt", "A")});
         // The descriptor must hold a 1 for the damage below to find and replace.
         p.backup.encryptType = 1;
         p.damage = [](const forge::ClassicBackupFiles& f) {
           WriteAll(f.dir / "info.xml",
                    Replaced(ReadAll(f.dir / "info.xml"), "<value Integer=\"1\"/>",
                             "<value Integer=\"GCM\"/>"));
         };
         return p;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arena arena;
    const ClassicPlan plan = c.make(arena);
    const forge::ClassicBackupFiles files = forge::WriteClassicBackup(arena.backup, plan.backup);
    // Many cases have no damage, and calling an empty std::function would throw.
    if (plan.damage) plan.damage(files);
    // The order matters: damage needs a writable folder, and changing the permissions would itself
    // show up as a change if the snapshot were taken first.
    MakeReadOnly(arena.backup);
    const forge::TreeSnapshot before = Surroundings(arena);

    // Keeps what the extractor prints out of the test log. Each capture has to be ended by
    // GetCapturedStdout before the next case starts one.
    testing::internal::CaptureStdout();
    // Several cases, such as the FIFO and the endless view, would never return if handled wrongly,
    // so the call is not made directly.
    const uint64_t count = Bounded([&] { return RunClassic(arena.backup, kModule, arena.out); });
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(forge::DescribeChanges(before, Surroundings(arena)), "");
    ExpectOutput(arena, count, plan.want);
  }
}

// ---- HarmonyOS NEXT backups ----

struct NextPlan {
  forge::NextBackupPlan plan;
  // Applied to the written backup folder (module folder given) before the run.
  std::function<void(const forge::WrittenNextBackup&, const fs::path& backup)> damage;
  Expected want;
};

// `fileName` is the name in the backup's module folder and `path` the place below out/<module>/;
// cases attack the two separately. The writer stores the file under `fileName` unless a case
// clears `stored`.
NextListedFile Listed(std::string fileName, std::string path, std::string data) {
  NextListedFile f;
  f.fileName = std::move(fileName);
  f.path = std::move(path);
  f.data = std::move(data);
  return f;
}

// The content comes from the entries, so `data` stays empty. Such a file yields two kinds of
// output: the tar itself at `path`, and its entries directly in out/<module>/.
NextListedFile TarListed(std::string fileName, std::string path, std::vector<TarEntry> entries) {
  NextListedFile f = Listed(std::move(fileName), std::move(path), "");
  f.tarEntries = std::move(entries);
  return f;
}

// The damage functions that encrypt anew use type 1, this default. A case that passes another type
// has to give them the same one.
NextPlan NextModule(std::vector<NextListedFile> files, int encryptionType = 1) {
  NextPlan p;
  p.plan.encryptionType = encryptionType;
  forge::NextModule module;
  module.moduleName = kModule;
  module.files = std::move(files);
  p.plan.modules.push_back(std::move(module));
  return p;
}

// Writes the module's manage.json anew from this text, encrypted with the module's key.
void ReplaceList(const forge::WrittenNextBackup& w, int encryptionType, const std::string& text) {
  // Uses the first key and folder, which suits backups of one module. The type must be the one the
  // module was written with, or the new list could not be decrypted and the case would test
  // something else.
  const forge::ModuleCipher cipher = forge::NextModuleCipher(w.moduleKeys[0], encryptionType);
  ASSERT_TRUE(forge::WriteModuleFile(cipher, text, w.moduleFolders[0] / "manage.json"));
}

// Rewrites .info.json after `edit` had its way with the parsed document.
void EditInfoJson(const fs::path& backup, const std::function<void(Json::Value&)>& edit) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::ifstream in(backup / ".info.json", std::ios::binary);
  // If parsing fails, the function returns here, before `edit` runs, and leaves the descriptor as
  // it was.
  ASSERT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
  edit(root);
  forge::WriteDescriptorFile(backup / ".info.json", forge::RenderJson(root));
}

// Puts both strings in unescaped, so they must hold no quotes or backslashes. The large-list case
// relies on the text ending in the element's own closing brace.
std::string ListElement(const std::string& fileName, const std::string& path) {
  return "{\"fileName\":\"" + fileName + "\",\"information\":{\"path\":\"" + path + "\"}}";
}

TEST(HostileBackup, NextModulesStayInsideTheOutputFolder) {
  // Outlives the table below, so cases may capture it by reference.
  const ThreeEntries three;
  struct Case {
    const char* what;
    std::function<NextPlan(const Arena&)> make;
  } cases[] = {
      {"a sound module, for comparison",
       [](const Arena&) {
         NextPlan p = NextModule(
             {Listed("f1", "files/a.txt", "A"),
              TarListed("part.1.tar", "data/part.1.tar", {TarEntry::File("t/in.txt", "in")})});
         // The listed tar is expected byte for byte, so the same entries must give the same bytes
         // here as in the backup. in.txt lands below the module folder, not below data/ where the
         // part itself goes.
         const std::string tar = Tar({TarEntry::File("t/in.txt", "in")});
         p.want = Complete({{M + "files/a.txt", {"A"}},
                            {M + "data/part.1.tar", {tar}},
                            {M + "t/in.txt", {"in"}}});
         return p;
       }},
      {"listed paths that climb out or are absolute",
       [](const Arena& a) {
         // Climbing paths are dropped, with slashes or backslashes. The absolute one is moved
         // below the module folder, as for tar entries.
         NextPlan p =
             NextModule({Listed("f1", "../../decoy/n1", "x"), Listed("f2", "../decoy/n2", "x"),
                         Listed("f3", "\\..\\..\\decoy\\n3", "x"),
                         Listed("f4", a.DecoyAbsolute("n4"), "4"), Listed("f5", "ok.txt", "ok")});
         p.want =
             Complete({{M + a.Relative(a.DecoyAbsolute("n4")), {"4"}}, {M + "ok.txt", {"ok"}}});
         return p;
       }},
      {"stored names that leave the module folder",
       [](const Arena& a) {
         // Here the paths are harmless and the stored names are the hostile part. The third starts
         // in files/, which its first .. cancels, so it leads to the same place as the first.
         NextPlan p = NextModule(
             {Listed("../../../stray", "s1", "x"), Listed((a.backup / "stray").string(), "s2", "x"),
              Listed("files/../../../../stray", "s3", "x"), Listed("ok", "ok.txt", "ok")});
         // These three are listed without being written by the forge, as their names lead out of
         // the module folder.
         for (int i = 0; i < 3; ++i) p.plan.modules[0].files[i].stored = false;
         p.damage = [](const forge::WrittenNextBackup& w, const fs::path& backup) {
           // Puts a properly encrypted file where the names lead. A reader that followed them
           // would succeed and write s1, s2 or s3, so their absence shows that the names were
           // refused, not that the file was missing.
           const forge::ModuleCipher cipher = forge::NextModuleCipher(w.moduleKeys[0], 1);
           ASSERT_TRUE(forge::WriteModuleFile(cipher, "stray", backup / "stray"));
         };
         p.want = Complete({{M + "ok.txt", {"ok"}}});
         return p;
       }},
      {"a tar part with hostile entries",
       [](const Arena& a) {
         const std::vector<TarEntry> entries = {
             TarEntry::File("../../decoy/t1", "x"),
             TarEntry::File(a.DecoyAbsolute("t2"), "2"),
             TarEntry::Node(TarEntryType::Symlink, "up", "../../decoy"),
             TarEntry::File("up/x", "through"),
             TarEntry::Node(TarEntryType::HardLink, "hard", a.DecoyAbsolute("keep.txt")),
             TarEntry::Node(TarEntryType::CharDevice, "dev"),
             TarEntry::File("ok.txt", "ok")};
         NextPlan p = NextModule({TarListed("part.1.tar", "part.1.tar", entries)});
         // The part is copied as it is, hostile entries included; they are refused only when the
         // part is unpacked.
         p.want = Complete({{M + "part.1.tar", {Tar(entries)}},
                            {M + a.Relative(a.DecoyAbsolute("t2")), {"2"}},
                            {M + "up/x", {"through"}},
                            {M + "ok.txt", {"ok"}}});
         return p;
       }},
      {"a tar part cut short",
       [&three](const Arena&) {
         // The finished tar is given as plain data, so its offsets are known. With type 0 the
         // stored bytes up to the cut decrypt to the same stretch of the tar, so one `cut` serves
         // for the damage and for the expected content.
         NextPlan p = NextModule({Listed("part.1.tar", "part.1.tar", three.tar)}, 0);
         const size_t cut = three.bigData + 50000;
         p.damage = [cut](const forge::WrittenNextBackup& w, const fs::path&) {
           CutTo(w.moduleFolders[0] / "part.1.tar", cut);
         };
         // The part decrypts whole as far as it is stored; the entry it cuts is not counted.
         p.want = {{{M + "part.1.tar", {three.tar.substr(0, cut)}},
                    {M + "a.txt", {std::string(100, 'a')}}},
                   {M + "big.bin"}};
         return p;
       }},
      {"a list cut short keeps the elements before the cut",
       [](const Arena&) {
         NextPlan p = NextModule({Listed("f1", "one.txt", "1"), Listed("f2", "two.txt", "2"),
                                  Listed("f3", "three.txt", "3")});
         p.damage = [](const forge::WrittenNextBackup& w, const fs::path&) {
           const std::string whole = "[" + ListElement("f1", "one.txt") + "," +
                                     ListElement("f2", "two.txt") + "," +
                                     ListElement("f3", "three.txt") + "]";
           // The first "three" is inside the third element's path, so the text ends in the middle
           // of a string. The first two elements are complete and must still be extracted.
           ReplaceList(w, 1, whole.substr(0, whole.find("three")));
         };
         p.want = Complete({{M + "one.txt", {"1"}}, {M + "two.txt", {"2"}}});
         return p;
       }},
      {"a list whose head is flipped",
       [](const Arena&) {
         NextPlan p = NextModule({Listed("f1", "one.txt", "1")});
         p.damage = [](const forge::WrittenNextBackup& w, const fs::path&) {
           // The stored file f1 is untouched, but nothing tells where it belongs once the list
           // cannot be read, so no output is expected.
           FlipByte(w.moduleFolders[0] / "manage.json", 0, 0x80);
         };
         return p;
       }},
      {"an empty list file",
       [](const Arena&) {
         NextPlan p = NextModule({Listed("f1", "one.txt", "1")});
         p.damage = [](const forge::WrittenNextBackup& w, const fs::path&) {
           CutTo(w.moduleFolders[0] / "manage.json", 0);
         };
         return p;
       }},
      {"a list nested 100000 levels deep",
       [](const Arena&) {
         NextPlan p = NextModule({Listed("f1", "one.txt", "1")});
         // Used as the text of the list in place of the one made from the files. No bracket is
         // closed, and a parser that recurses per level would exhaust the stack.
         p.plan.modules[0].manageJsonText = std::string(100000, '[');
         return p;
       }},
      {"a list of tens of megabytes naming missing files",
       [](const Arena&) {
         NextPlan p = NextModule({Listed("f1", "one.txt", "1")});
         // Each element carries a member nobody reads, so that the list is big without a
         // file-system lookup for every few bytes.
         const std::string padding = ",\"note\":\"" + std::string(200, 'n') + "\"}";
         std::string list = "[";
         for (int i = 0; i < 100000; ++i) {
           std::string element =
               ListElement("missing-" + std::to_string(i), "m/" + std::to_string(i));
           // Swaps the element's last brace for the padding, which brings its own, so that "note"
           // becomes a member of the element and not of "information". With it an element is about
           // 270 bytes, some 27 MB for the whole list.
           element.replace(element.size() - 1, 1, padding);
           list += element + ",";
         }
         // The one file that exists is listed last, so it comes out only if the reader gets
         // through all the missing ones.
         list += ListElement("f1", "one.txt") + "]";
         p.plan.modules[0].manageJsonText = std::move(list);
         p.want = Complete({{M + "one.txt", {"1"}}});
         return p;
       }},
      {"listed files that are FIFOs",
       [](const Arena&) {
         NextPlan p = NextModule({Listed("fifo", "fifo.txt", "x"), Listed("ok", "ok.txt", "ok")});
         // Not stored, so that the name is free for the FIFO made below. ok.txt follows it in the
         // list and must still be extracted.
         p.plan.modules[0].files[0].stored = false;
         p.damage = [](const forge::WrittenNextBackup& w, const fs::path&) {
           ASSERT_EQ(mkfifo((w.moduleFolders[0] / "fifo").c_str(), 0644), 0);
         };
         p.want = Complete({{M + "ok.txt", {"ok"}}});
         return p;
       }},
      {"a list that is a FIFO",
       [](const Arena&) {
         NextPlan p = NextModule({Listed("ok", "ok.txt", "ok")});
         p.damage = [](const forge::WrittenNextBackup& w, const fs::path&) {
           // mkfifo fails on an existing name, so the real list goes first. A reader that opened
           // the FIFO normally would wait for good.
           fs::remove(w.moduleFolders[0] / "manage.json");
           ASSERT_EQ(mkfifo((w.moduleFolders[0] / "manage.json").c_str(), 0644), 0);
         };
         return p;
       }},
      {"a module whose salt is a number",
       [](const Arena&) {
         NextPlan p = NextModule({Listed("ok", "ok.txt", "ok")});
         p.damage = [](const forge::WrittenNextBackup&, const fs::path& backup) {
           EditInfoJson(backup, [](Json::Value& root) {
             // Only the descriptor changes; the module's files are still encrypted with the real
             // salt, and none of them may come out.
             root["BackupFileModuleInfo"][0]["encryptionSalt"] = 12345;
           });
         };
         return p;
       }},
      {"a module type that climbs out",
       [](const Arena&) {
         NextPlan p = NextModule({Listed("ok", "ok.txt", "ok")});
         p.damage = [](const forge::WrittenNextBackup&, const fs::path& backup) {
           EditInfoJson(backup, [](Json::Value& root) {
             // The module is given up altogether: ok.txt is not expected either, so the type is
             // not merely stripped of its climbing step.
             root["BackupFileModuleInfo"][0]["module_type"] = "../files/app";
           });
         };
         return p;
       }},
      {"backup key material of the wrong types",
       [](const Arena&) {
         NextPlan p = NextModule({Listed("ok", "ok.txt", "ok")});
         p.damage = [](const forge::WrittenNextBackup&, const fs::path& backup) {
           EditInfoJson(backup, [](Json::Value& root) {
             // JsonCpp throws when an array is read as a string or a string as an integer, so a
             // reader that converts without checking the type would end in an exception.
             root["BackupFileTypeInfo"]["backupKey"] = Json::Value(Json::arrayValue);
             root["BackupFileTypeInfo"]["encryptionType"] = "1";
           });
         };
         return p;
       }},
      {"a descriptor nested 100000 levels deep",
       [](const Arena&) {
         NextPlan p = NextModule({Listed("ok", "ok.txt", "ok")});
         p.damage = [](const forge::WrittenNextBackup&, const fs::path& backup) {
           // Written directly instead of through EditInfoJson, because text with brackets left
           // open cannot be produced from a parsed document.
           forge::WriteDescriptorFile(backup / ".info.json",
                                      "{\"BackupFileModuleInfo\":" + std::string(100000, '['));
         };
         return p;
       }},
      {"a descriptor whose root is an array",
       [](const Arena&) {
         NextPlan p = NextModule({Listed("ok", "ok.txt", "ok")});
         p.damage = [](const forge::WrittenNextBackup&, const fs::path& backup) {
           EditInfoJson(backup, [](Json::Value& root) {
             Json::Value array(Json::arrayValue);
             // Appending copies the document into the array first, so root can then be
             // overwritten. The data is all there one level down, but looking up a member by name
             // in an array makes JsonCpp throw.
             array.append(root);
             root = array;
           });
         };
         return p;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arena arena;
    const NextPlan plan = c.make(arena);
    const forge::WrittenNextBackup written = forge::WriteNextBackup(arena.backup, plan.plan);
    if (plan.damage) plan.damage(written, arena.backup);
    MakeReadOnly(arena.backup);
    const forge::TreeSnapshot before = Surroundings(arena);

    testing::internal::CaptureStdout();
    // A steady clock is not moved by changes to the system time, so the limit below measures the
    // run alone.
    const auto start = std::chrono::steady_clock::now();
    const uint64_t count = Bounded([&] { return RunNext(arena.backup, kModule, arena.out); });
    const auto took = std::chrono::steady_clock::now() - start;
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(forge::DescribeChanges(before, Surroundings(arena)), "");
    // The module's list is named separately because the cases leave it out of `want`.
    ExpectOutput(arena, count, plan.want, {M + "manage.json"});
    // Bounds slowness rather than hanging: it is reached once the run has returned, and matters
    // most for the list of 100000 missing files.
    EXPECT_LT(took, std::chrono::seconds(60));
  }
}

// ---- through the worker ----

// A whole run as the extract button starts it: the final message gives the honest count, or the
// wrong-password message when a damaged head left nothing to write.
TEST(HostileBackup, TheWorkersFinalMessageCountsOnlyWhatWasWritten) {
  // Shared by the two classic cases, which capture it by reference.
  const ThreeEntries three;
  struct Case {
    const char* what;
    // Writes the backup and does its damage in one step, since no separate damage function is
    // needed here.
    std::function<void(const Arena&)> write;
    Expected want;
    std::string message;
  } cases[] = {
      {"classic parts: a cut tar, then hostile entries",
       [&three](const Arena& a) {
         ClassicBackup b;
         // The first part ends inside big.bin, and the second must still be read. Two files are
         // whole, a.txt and up/y, so the message says 2; the unfinished big.bin and the refused
         // entries do not add to it.
         b.modules.push_back(Module(
             ClassicLayout::Parts,
             {{"part.1.tar", ClassicPayload::Raw(three.tar.substr(0, three.bigData + 50000))},
              {"part.2.tar",
               ClassicPayload::Tar({TarEntry::File("../../decoy/x", "x"),
                                    TarEntry::Node(TarEntryType::Symlink, "up", "../../decoy"),
                                    TarEntry::File("up/y", "y")})}}));
         forge::WriteClassicBackup(a.backup, b);
       },
       {{{M + "a.txt", {std::string(100, 'a')}}, {M + "up/y", {"y"}}}, {M + "big.bin"}},
       "导出完毕，共导出2个文件！\r\n"},
      {"classic file whose head is flipped",
       [&three](const Arena& a) {
         ClassicBackup b;
         b.modules.push_back(Module(ClassicLayout::Tar, {{"", ClassicPayload::Raw(three.tar)}}));
         const forge::ClassicBackupFiles f = forge::WriteClassicBackup(a.backup, b);
         // Nothing can be written after this, so the run is expected to end with the
         // wrong-password message instead of a count of zero.
         FlipByte(StoredFile(f, ClassicLayout::Tar), 0, 0x80);
       },
       {},
       "备份密码错误，解压终止！\r\n"},
      {"NEXT list naming a FIFO and a path out, beside a tar part",
       [](const Arena& a) {
         // The two files counted are part.1.tar itself and the in.txt unpacked from it. The FIFO,
         // the path that climbs out and the climbing tar entry add nothing.
         NextPlan p = NextModule(
             {Listed("fifo", "fifo.txt", "x"), Listed("out", "../../x", "x"),
              TarListed("part.1.tar", "part.1.tar",
                        {TarEntry::File("../../decoy/t", "t"), TarEntry::File("in.txt", "in")})});
         p.plan.modules[0].files[0].stored = false;
         const forge::WrittenNextBackup w = forge::WriteNextBackup(a.backup, p.plan);
         ASSERT_EQ(mkfifo((w.moduleFolders[0] / "fifo").c_str(), 0644), 0);
       },
       {{{M + "part.1.tar",
          {Tar({TarEntry::File("../../decoy/t", "t"), TarEntry::File("in.txt", "in")})}},
         {M + "in.txt", {"in"}}},
        {}},
       "导出完毕，共导出2个文件！\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arena arena;
    c.write(arena);
    MakeReadOnly(arena.backup);
    const forge::TreeSnapshot before = Surroundings(arena);

    const std::string last = RunWorker(arena.backup, kModule, arena.out);

    // The expected texts are UTF-8 here and are converted before the comparison with what the
    // worker sent. The count is part of the text, so a single file too many or too few fails the
    // case.
    EXPECT_EQ(last, Ansi(c.message));
    EXPECT_EQ(forge::DescribeChanges(before, Surroundings(arena)), "");
    // Compares the files alone, as the number was already checked through the message.
    ExpectOutputFiles(arena, c.want, {M + "manage.json"});
  }
}

}  // namespace
