#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "core/app_type_list.h"
#include "core/extraction_worker.h"
#include "core/resource_extraction.h"
#include "forge/apple_double.h"
#include "forge/classic_backup.h"
#include "forge/forge_crypto.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;

std::string Ansi(const std::string& utf8) { return AnsiFromUtf8(utf8); }

// A photo as a phone stores it: binary from its first byte, so no plaintext test could take it.
std::string Jpeg(const std::string& name, size_t size = 3000) {
  std::string bytes = "\xFF\xD8\xFF\xE0" + std::string("\0\x10JFIF\0", 7) + name;
  bytes += forge::PatternBytes(name.size(), 0, size);
  return bytes;
}

// A document whose head is text, as the decryption driver's head test accepts for files that no
// list names.
std::string Note(const std::string& name) {
  return "Note " + name + ": written on the phone, kept in the backup folder.\n" +
         std::string(200, 'x');
}

enum class Keys { A10000, A5000, B, C };

forge::ClassicKeyOptions KeyOptions(Keys keys) {
  forge::ClassicKeyOptions o;
  o.password = "media password";
  switch (keys) {
    case Keys::A10000:
      o.keyCase = forge::ClassicKeyCase::A;
      o.passwordIterations = 10000;
      break;
    case Keys::A5000:
      o.keyCase = forge::ClassicKeyCase::A;
      o.passwordIterations = 5000;
      break;
    case Keys::B:
      o.keyCase = forge::ClassicKeyCase::B;
      o.passwordIterations = 5000;
      break;
    case Keys::C:
      o.keyCase = forge::ClassicKeyCase::C;
      break;
  }
  return o;
}

struct Written {
  std::string content;
  int64_t mtime;
};

struct Case {
  const char* what;
  Keys keys;
  int encryptType;
  std::vector<forge::MediaKind> media;
  std::vector<forge::InstallPackage> packages;
  // The resource entries the list offers after the apps, without the suffix.
  std::vector<std::string> entries;
  // Everything below the output folder once every entry was extracted.
  std::map<std::string, Written> files;
  std::set<std::string> failed;      // paths below the output folder
  std::set<std::string> passedOver;  // paths below the output folder
};

forge::MediaListedFile Listed(const std::string& path, const std::string& content,
                              int64_t mtime = forge::kMediaDefaultTime) {
  forge::MediaListedFile f;
  f.path = path;
  f.content = content;
  f.mtime = mtime;
  return f;
}

forge::MediaUnlistedFile Unlisted(const std::string& path, const std::string& content,
                                  forge::MediaStorage storage = forge::MediaStorage::Encrypted,
                                  int64_t mtime = forge::kMediaDefaultTime) {
  return {path, content, mtime, storage};
}

forge::MediaKind Kind(const std::string& kind, std::vector<forge::MediaListedFile> listed,
                      std::vector<forge::MediaUnlistedFile> unlisted = {},
                      const std::string& folder = "",
                      forge::MediaListPlace place = forge::MediaListPlace::KindFolder) {
  forge::MediaKind k;
  k.kind = kind;
  k.folder = folder;
  k.listPlace = place;
  k.listed = std::move(listed);
  k.unlisted = std::move(unlisted);
  return k;
}

forge::MediaListedFile Missing(const std::string& path) {
  forge::MediaListedFile f = Listed(path, "never stored");
  f.stored = false;
  return f;
}

forge::MediaListedFile Damaged(const std::string& path, const std::string& content, size_t at) {
  forge::MediaListedFile f = Listed(path, content);
  f.damagedByte = at;
  return f;
}

// An "Iv" that is no 32 hexadecimal digits.
forge::MediaListedFile BadIv(const std::string& path, const std::string& content) {
  forge::MediaListedFile f = Listed(path, content);
  f.ivText = "00112233445566778899aabbccddeeZZ";
  return f;
}

const std::string kDatabase = std::string("SQLite format 3\0", 16) + std::string(200, '\x01');

std::string Flipped(std::string bytes, size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  return bytes;
}

const char* const kCamera = "\\storage\\emulated\\0\\DCIM\\Camera\\";

std::vector<Case> Cases() {
  const std::string a = Jpeg("IMG_0001"), b = Jpeg("IMG_0002", 70000), v = Jpeg("VID_1", 9000);
  std::vector<Case> cases;
  // Listed files under every key case, the list in the kind's folder.
  for (Keys keys : {Keys::A10000, Keys::A5000, Keys::B, Keys::C}) {
    cases.push_back(
        {"listed files, list in the kind's folder",
         keys,
         0,
         {Kind("photo", {Listed(std::string(kCamera) + "IMG_0001.jpg", a, 1500000000),
                         Listed("/storage/emulated/0/DCIM/Camera/IMG_0002.jpg", b, 1500000100)})},
         {},
         {"photo"},
         {{"photo/storage/emulated/0/DCIM/Camera/IMG_0001.jpg", {a, 1500000000}},
          {"photo/storage/emulated/0/DCIM/Camera/IMG_0002.jpg", {b, 1500000100}}},
         {},
         {}});
  }
  cases.push_back({"list in the backup folder, named after no kind, for two kinds",
                   Keys::A10000,
                   0,
                   {Kind("photo", {Listed("\\DCIM\\IMG_0001.jpg", a)}, {}, "",
                         forge::MediaListPlace::BackupFolder),
                    Kind("video", {Listed("\\Movies\\VID_1.mp4", v)}, {}, "",
                         forge::MediaListPlace::BackupFolder)},
                   {},
                   {"photo", "video"},
                   {{"photo/DCIM/IMG_0001.jpg", {a, forge::kMediaDefaultTime}},
                    {"video/Movies/VID_1.mp4", {v, forge::kMediaDefaultTime}}},
                   {},
                   {}});
  cases.back().media[0].listName = "media_list_1.xml";
  cases.back().media[1].listName = "media_list_2.xml";
  cases.push_back({"folder aliases; output under the kind's own name",
                   Keys::C,
                   0,
                   {Kind("photo", {Listed("\\DCIM\\p.jpg", a)}, {}, "pictures"),
                    Kind("video", {Listed("\\DCIM\\v.mp4", v)}, {}, "movies"),
                    Kind("audio", {Listed("\\Sounds\\r.amr", b)}, {}, "audios")},
                   {},
                   {"photo", "video", "audio"},
                   {{"photo/DCIM/p.jpg", {a, forge::kMediaDefaultTime}},
                    {"video/DCIM/v.mp4", {v, forge::kMediaDefaultTime}},
                    {"audio/Sounds/r.amr", {b, forge::kMediaDefaultTime}}},
                   {},
                   {}});
  for (int encryptType : {0, 2}) {
    cases.push_back(
        {"unlisted files beside listed ones: the driver's keys and head test",
         Keys::A5000,
         encryptType,
         {Kind("doc", {Listed("\\Documents\\scan.pdf", b)},
               {Unlisted("Documents/notes/a.txt", Note("a"), forge::MediaStorage::Encrypted,
                         1400000000),
                Unlisted("Documents/b.txt", Note("b")),
                Unlisted("Documents/plain.txt", Note("plain"), forge::MediaStorage::Plain),
                Unlisted("Documents/foreign.txt", Note("f"), forge::MediaStorage::ForeignKey),
                Unlisted("Documents/photo.jpg", a),
                // A database among the documents: written as it decrypts, like any other file.
                Unlisted("Documents/contacts.db", kDatabase)})},
         {},
         {"doc"},
         {{"doc/Documents/scan.pdf", {b, forge::kMediaDefaultTime}},
          {"doc/Documents/contacts.db", {kDatabase, forge::kMediaDefaultTime}},
          {"doc/Documents/notes/a.txt", {Note("a"), 1400000000}},
          {"doc/Documents/b.txt", {Note("b"), forge::kMediaDefaultTime}},
          {"doc/Documents/plain.txt", {Note("plain"), forge::kMediaDefaultTime}}},
         // A key the password never gives, and a plaintext no head test recognises.
         {"doc/Documents/foreign.txt", "doc/Documents/photo.jpg"},
         {}});
  }
  cases.push_back({"a listed file missing from the backup; the rest written",
                   Keys::B,
                   0,
                   {Kind("photo", {Listed("\\DCIM\\a.jpg", a), Missing("\\DCIM\\gone.jpg"),
                                   Listed("\\DCIM\\b.jpg", b), BadIv("\\DCIM\\c.jpg", a)})},
                   {},
                   {"photo"},
                   {{"photo/DCIM/a.jpg", {a, forge::kMediaDefaultTime}},
                    {"photo/DCIM/b.jpg", {b, forge::kMediaDefaultTime}}},
                   {"photo/DCIM/gone.jpg", "photo/DCIM/c.jpg"},
                   {}});
  cases.push_back(
      {"a listed Path climbing out is refused",
       Keys::A10000,
       0,
       {Kind("photo", {Listed("\\..\\..\\..\\escape.jpg", a),
                       Listed("\\DCIM\\..\\..\\video\\x.jpg", a), Listed("\\DCIM\\ok.jpg", b)})},
       {},
       {"photo"},
       {{"photo/DCIM/ok.jpg", {b, forge::kMediaDefaultTime}}},
       {},
       {"photo/../../../escape.jpg", "photo/DCIM/../../video/x.jpg"}});
  {
    // Files of several 4 MiB chunks beside small and empty ones, a small one right after a big
    // one: each gets exactly its own bytes.
    const std::string big = Jpeg("VID_big", (9 << 20) + 5), small = Jpeg("VID_small", 10);
    const std::string whole = forge::PatternBytes(uint64_t{3}, 0, size_t{4} << 20);
    const std::string more = Jpeg("VID_more", 4 << 20);
    cases.push_back({"listed files of several chunks, small and empty ones between them",
                     Keys::A10000,
                     0,
                     {Kind("video",
                           {Listed("\\DCIM\\big.mp4", big), Listed("\\DCIM\\small.mp4", small),
                            Listed("\\DCIM\\whole.mp4", whole), Listed("\\DCIM\\empty.mp4", ""),
                            Listed("\\DCIM\\more.mp4", more, 1500000000)})},
                     {},
                     {"video"},
                     {{"video/DCIM/big.mp4", {big, forge::kMediaDefaultTime}},
                      {"video/DCIM/small.mp4", {small, forge::kMediaDefaultTime}},
                      {"video/DCIM/whole.mp4", {whole, forge::kMediaDefaultTime}},
                      {"video/DCIM/empty.mp4", {"", forge::kMediaDefaultTime}},
                      {"video/DCIM/more.mp4", {more, 1500000000}}},
                     {},
                     {}});
  }
  cases.push_back({"a damaged .enc file is written as it decrypts (it carries no check)",
                   Keys::A10000,
                   0,
                   {Kind("photo", {Damaged("\\DCIM\\d.jpg", a, 100)})},
                   {},
                   {"photo"},
                   {{"photo/DCIM/d.jpg", {Flipped(a, 100), forge::kMediaDefaultTime}}},
                   {},
                   {}});
  cases.push_back({"an empty kind folder gives no entry; installation packages are copied",
                   Keys::C,
                   0,
                   {Kind("video", {}), Kind("photo", {Listed("\\DCIM\\a.jpg", a)})},
                   {{"com.example.app.apk", "PK\x03\x04 app", 1300000000},
                    {"com.example.other.apk", "PK\x03\x04 other", 1300000500}},
                   {"photo", "安装包"},
                   {{"photo/DCIM/a.jpg", {a, forge::kMediaDefaultTime}},
                    {"安装包/com.example.app.apk", {"PK\x03\x04 app", 1300000000}},
                    {"安装包/com.example.other.apk", {"PK\x03\x04 other", 1300000500}}},
                   {},
                   {}});
  return cases;
}

// The backup's resource entries, in list order, without their suffix.
std::vector<std::string> ResourceEntries(const AppTypeList& list) {
  const std::string suffix = ResourceSuffixAnsi();
  std::vector<std::string> out;
  for (const FString& entry : list.entries) {
    if (entry.size() > suffix.size() &&
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(entry.substr(0, entry.size() - suffix.size()));
    }
  }
  return out;
}

int64_t MTime(const fs::path& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : -1;
}

// Each case as the phone wrote it, and again with the AppleDouble files a Mac leaves beside
// every file and folder: they change nothing.
TEST(MediaExtraction, TableOfForgeMadeBackups) {
  for (const Case& c : Cases()) for (bool mac : {false, true}) {
    SCOPED_TRACE(c.what + std::string(" / keys ") + std::to_string(static_cast<int>(c.keys)) +
                 " / encrypt_type " + std::to_string(c.encryptType) + (mac ? " / Mac" : ""));
    forge::TempDir root;
    const fs::path backupDir = root / "backup", out = root / "out";
    forge::ClassicBackup backup;
    backup.keys = KeyOptions(c.keys);
    backup.encryptType = c.encryptType;
    backup.modules.push_back(
        {"com.example.app",
         forge::ClassicLayout::Tar,
         {{"", forge::ClassicPayload::Tar({forge::TarEntry::File("f", "F")})}}});
    backup.media = c.media;
    backup.installPackages = c.packages;
    forge::WriteClassicBackup(backupDir, backup);
    if (mac) forge::AddAppleDoubleFiles(backupDir);
    const forge::TreeSnapshot backupBefore = forge::SnapshotTree(backupDir);

    const AppTypeList list = BuildAppTypeList(FPath::FromAnsi(backupDir.string()));
    ASSERT_TRUE(list.handler);
    ASSERT_FALSE(list.entries.empty());
    EXPECT_EQ(list.entries.front(), "com.example.app");  // the apps come first
    std::vector<std::string> expectedEntries;
    for (const std::string& e : c.entries) expectedEntries.push_back(Ansi(e));
    ASSERT_EQ(ResourceEntries(list), expectedEntries);

    HuaweiBackupHandler& handler = *list.handler;
    handler.m_password = backup.keys.password;
    std::set<std::string> failed, passedOver;
    uint64_t written = 0;
    for (const std::string& entry : ResourceEntries(list)) {
      ASSERT_TRUE(LocateResource(handler, entry)) << entry;
      const ResourceRun run = ExtractResource(handler, entry, FPath::FromAnsi(out.string()));
      written += run.written;
      for (const ResourceItem& item : run.notWritten) {
        EXPECT_FALSE(item.reason.empty());
        EXPECT_FALSE(item.source.empty());
        (item.kind == ResourceItem::Kind::kFailed ? failed : passedOver).insert(item.path.ToUtf8());
      }
    }

    std::map<std::string, std::string> expectedFiles;
    for (const auto& [path, file] : c.files) expectedFiles[Ansi(path)] = file.content;
    EXPECT_EQ(forge::FilesUnder(out), expectedFiles);
    EXPECT_EQ(written, c.files.size());
    for (const auto& [path, file] : c.files) {
      EXPECT_EQ(MTime(out / Ansi(path)), file.mtime) << path;
    }
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(passedOver, c.passedOver);
    // Nothing but the backup and the output folder below the root; the backup as it was.
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(root.path())) top.insert(e.path().filename());
    EXPECT_EQ(top, (std::set<std::string>{"backup", "out"}));
    EXPECT_EQ(forge::DescribeChanges(backupBefore, forge::SnapshotTree(backupDir)), "");
  }
}

// The worker's resource branch: what the run ends with, for each kind of resource entry.
TEST(MediaExtraction, WorkerResourceBranch) {
  // A wrong password is found by the wrap tag in case A and by checkMsg in case C; listed files,
  // which carry no check, are then not written as noise.
  for (Keys keys : {Keys::A5000, Keys::C}) {
    SCOPED_TRACE(static_cast<int>(keys));
    forge::TempDir root;
    const fs::path backupDir = root / "backup";
    forge::ClassicBackup backup;
    backup.keys = KeyOptions(keys);
    backup.modules.push_back(
        {"com.example.app",
         forge::ClassicLayout::Tar,
         {{"", forge::ClassicPayload::Tar({forge::TarEntry::File("f", "F")})}}});
    backup.media = {Kind("photo", {Listed("\\DCIM\\a.jpg", Jpeg("a")), Missing("\\DCIM\\b.jpg")},
                         {Unlisted("DCIM/n.txt", Note("n"))}, "pictures"),
                    Kind("video", {}),
                    Kind("screenshots", {}, {Unlisted("Pictures/s.png", Jpeg("s"))})};
    backup.installPackages = {{"app.apk", "PK", forge::kMediaDefaultTime}};
    forge::WriteClassicBackup(backupDir, backup);

    const auto count = [](int n) {
      return Ansi("导出完毕，共导出" + std::to_string(n) + "个文件！\r\n");
    };
    struct Case {
      const char* what;
      std::string entry;
      std::string password;
      std::string message;
      std::set<std::string> files;
    } cases[] = {
        {"a media kind",
         "photo",
         "media password",
         count(2),
         {"photo/DCIM/a.jpg", "photo/DCIM/n.txt"}},
        {"a media kind under a wrong password",
         "photo",
         "wrong",
         Ansi("备份密码错误，解压终止！\r\n"),
         {}},
        {"installation packages", "安装包", "media password", count(1), {"安装包/app.apk"}},
        // The backup's check proved the password: the file is reported, the password is not.
        {"only an unlisted image, which no head test takes", "screenshots", "media password",
         count(0), {}},
        {"a media kind whose folder holds nothing",
         "video",
         "media password",
         Ansi("备份文件不存在，解压终止！\r\n"),
         {}},
        {"no such kind", "audio", "media password", Ansi("备份文件不存在，解压终止！\r\n"), {}},
        {"an app's name is located only, as before",
         "com.example.app",
         "media password",
         count(0),
         {}},
    };
    for (const Case& c : cases) {
      const fs::path out = root / "out";
      fs::remove_all(out);
      auto handler =
          std::shared_ptr<HuaweiBackupHandler>(forge::OpenClassicBackup(backupDir, c.password));
      std::vector<std::string> statuses;
      ExtractionJob job;
      job.outputFolder = out.string();
      const AppTypeChoice choice = ParseAppTypeEntry(FString(Ansi(c.entry) + ResourceSuffixAnsi()));
      job.moduleName = choice.moduleName;
      job.resource = choice.resource;
      job.handler = handler;
      job.frontEnd.setStatusText = [&statuses](const std::string& text) {
        statuses.push_back(text);
      };
      RunExtraction(std::move(job));
      ASSERT_FALSE(statuses.empty()) << c.what;
      EXPECT_EQ(statuses.back(), c.message) << c.what;
      std::set<std::string> files;
      for (const auto& [path, data] : forge::FilesUnder(out)) files.insert(path);
      std::set<std::string> expected;
      for (const std::string& f : c.files) expected.insert(Ansi(f));
      EXPECT_EQ(files, expected) << c.what;
    }
  }
}

}  // namespace
