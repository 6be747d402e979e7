// vantorix-cli on the media and installation packages of a classic backup, as a real process:
// `list` offers them after the apps, `extract` writes them below the output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "forge/classic_backup.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using clitest::LastLine;
using clitest::RunCli;

constexpr char kPassword[] = "media 密码";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

forge::MediaListedFile Listed(const std::string& path, const std::string& content) {
  forge::MediaListedFile f;
  f.path = path;
  f.content = content;
  return f;
}

// Two apps, four media kinds (one of them in its alias folder, one with an empty folder, one
// whose files are unlisted) and an installation package.
fs::path WriteBackup(const forge::TempDir& dir) {
  forge::ClassicBackup backup;
  backup.keys.password = kPassword;
  backup.keys.keyCase = forge::ClassicKeyCase::A;
  backup.keys.passwordIterations = 5000;
  for (const char* app : {"com.example.b", "com.example.a"}) {
    backup.modules.push_back(
        {app,
         forge::ClassicLayout::Tar,
         {{"", forge::ClassicPayload::Tar({forge::TarEntry::File("f.txt", app)})}}});
  }
  forge::MediaKind video, photo, audio, doc;
  video.kind = "video";
  photo.kind = "photo";
  photo.folder = "pictures";
  photo.listed = {Listed("\\DCIM\\Camera\\IMG_1.jpg", "\xFF\xD8\xFF photo one"),
                  Listed("\\DCIM\\Camera\\IMG_2.jpg", "\xFF\xD8\xFF photo two")};
  audio.kind = "audio";
  forge::MediaListedFile lost = Listed("/Sounds/lost.amr", "#!AMR promised, never stored");
  lost.stored = false;
  audio.listed = {Listed("/Sounds/rec.amr", "#!AMR recording"), lost};
  doc.kind = "doc";
  doc.unlisted = {{"Documents/readme.txt", "A document about the phone's backup, in text.\n",
                   forge::kMediaDefaultTime, forge::MediaStorage::Encrypted}};
  backup.media = {video, photo, audio, doc};
  backup.installPackages = {{"com.example.a.apk", "PK\x03\x04 package", 1300000000}};
  const fs::path folder = dir / "backup";
  forge::WriteClassicBackup(folder, backup);
  return folder;
}

TEST(CliMedia, ListOffersResourcesAfterTheApps) {
  forge::TempDir dir;
  const fs::path backup = WriteBackup(dir);
  const clitest::CliResult r = RunCli({"list", backup.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  // The apps in the module table's own order, then the kinds that hold files in the order of
  // the media table, then the installation packages.
  std::vector<std::string> apps(lines.begin(), lines.begin() + 2);
  std::sort(apps.begin(), apps.end());
  EXPECT_EQ(apps, (std::vector<std::string>{"com.example.a", "com.example.b"}));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
            (std::vector<std::string>{"photo_资源文件", "audio_资源文件", "doc_资源文件",
                                      "安装包_资源文件"}));
}

TEST(CliMedia, ExtractWritesEachResource) {
  forge::TempDir dir;
  const fs::path backup = WriteBackup(dir);
  forge::WriteDescriptorFile(dir / "password", std::string(kPassword) + "\n");
  const forge::TreeSnapshot before = forge::SnapshotTree(backup);
  struct Case {
    std::string appType;
    int exitCode;
    std::string lastLine;
    std::map<std::string, std::string> files;
    std::string named;  // a file the standard error names as not written
  } cases[] = {
      {"photo_资源文件",
       0,
       "导出完毕，共导出2个文件！",
       {{"photo/DCIM/Camera/IMG_1.jpg", "\xFF\xD8\xFF photo one"},
        {"photo/DCIM/Camera/IMG_2.jpg", "\xFF\xD8\xFF photo two"}},
       ""},
      {"doc_资源文件",
       0,
       "导出完毕，共导出1个文件！",
       {{"doc/Documents/readme.txt", "A document about the phone's backup, in text.\n"}},
       ""},
      {"安装包_资源文件",
       0,
       "导出完毕，共导出1个文件！",
       {{"安装包/com.example.a.apk", "PK\x03\x04 package"}},
       ""},
      // A recording the list promises and the backup lacks fails the run; the rest is written.
      {"audio_资源文件",
       3,
       "导出完毕，共导出1个文件！",
       {{"audio/Sounds/rec.amr", "#!AMR recording"}},
       "audio/Sounds/lost.amr"},
      {"video_资源文件", 1, "备份文件不存在，解压终止！", {}, ""},
  };
  for (const Case& c : cases) {
    const fs::path out = dir / "out";
    fs::remove_all(out);
    const clitest::CliResult r = RunCli({"extract", backup.string(), c.appType, out.string(),
                                         "--password-file", (dir / "password").string()});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.appType << "\n" << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), c.lastLine) << c.appType;
    EXPECT_EQ(forge::FilesUnder(out), c.files) << c.appType;
    if (!c.named.empty()) {
      EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(forge::DescribeChanges(before, forge::SnapshotTree(backup)), "");
}

// --all runs the resource entries with the apps: the same files as their runs one by one.
TEST(CliMedia, AllIncludesTheResources) {
  forge::TempDir dir;
  const fs::path backup = WriteBackup(dir);
  forge::WriteDescriptorFile(dir / "password", std::string(kPassword) + "\n");
  const fs::path out = dir / "out";
  const clitest::CliResult r = RunCli({"extract", "--all", backup.string(), out.string(),
                                       "--password-file", (dir / "password").string()});
  // The recording the list promises and the backup lacks fails the whole run as it fails the
  // single run of its entry, and is named the same way.
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("未能写入：audio/Sounds/lost.amr (listed, but missing from the backup)\n"),
            std::string::npos)
      << r.err;
  std::map<std::string, std::string> files = forge::FilesUnder(out);
  std::map<std::string, std::string> resources;
  for (const auto& [path, data] : files) {
    if (path.rfind("com.example.", 0) != 0) resources[path] = data;
  }
  EXPECT_EQ(resources, (std::map<std::string, std::string>{
                           {"photo/DCIM/Camera/IMG_1.jpg", "\xFF\xD8\xFF photo one"},
                           {"photo/DCIM/Camera/IMG_2.jpg", "\xFF\xD8\xFF photo two"},
                           {"audio/Sounds/rec.amr", "#!AMR recording"},
                           {"doc/Documents/readme.txt",
                            "A document about the phone's backup, in text.\n"},
                           {"安装包/com.example.a.apk", "PK\x03\x04 package"}}));
  EXPECT_EQ(files.size(), resources.size() + 2);
}

}  // namespace
