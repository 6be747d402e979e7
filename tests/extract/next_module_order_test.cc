// HarmonyOS NEXT files are written on a thread of their own while the next ones decrypt; what
// lands on disk, the count and the messages must be those of doing one file after the other.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archive_test_util.h"
#include "core/huawei_backup_handler.h"
#include "extract/next_module.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"

namespace {

using namespace archive_test;
using forge::NextListedFile;

const char kModule[] = "com.example.order";

NextListedFile Listed(std::string fileName, std::string path, std::string data,
                      int64_t mtime = 0) {
  NextListedFile f;
  f.fileName = std::move(fileName);
  f.path = std::move(path);
  f.data = std::move(data);
  if (mtime != 0) f.mtime = Json::Value(static_cast<Json::Int64>(mtime));
  return f;
}

struct Extracted {
  uint64_t count;
  std::string printed;
  std::map<std::string, std::string> tree;  // below the module's output folder, list left out
};

Extracted Extract(const std::vector<NextListedFile>& files, const forge::TempDir& tmp) {
  forge::NextBackupPlan plan;
  forge::NextModule module;
  module.moduleName = kModule;
  module.files = files;
  plan.modules.push_back(module);
  forge::WriteNextBackup(tmp / "backup", plan);
  HuaweiBackupHandler handler(P(tmp / "backup"));
  handler.m_password = plan.keys.password;
  testing::internal::CaptureStdout();
  Extracted out;
  out.count = ExtractNextModule(handler, kModule, P(tmp / "out"));
  out.printed = testing::internal::GetCapturedStdout();
  out.tree = Tree(tmp / "out" / kModule);
  out.tree.erase("manage.json");
  return out;
}

TEST(ExtractNextModuleOrder, LaterFilesWinOverEarlierOnesWhereverTheyOverlap) {
  forge::TempDir tmp;
  NextListedFile tar = Listed("part.1.tar", "tars/part.1.tar", "");
  tar.tarEntries = {forge::TarEntry::File("files/from-tar.txt", "tar"),
                    forge::TarEntry::File("files/listed-first.txt", "tar")};
  // SQLite data is written by the driver itself, on the extracting thread: it must not overtake
  // a large file of the same path still being written.
  const std::string sqlite = std::string("SQLite format 3") + '\0' + "the later file";
  const Extracted got = Extract(
      {
          Listed("big", "files/db", std::string(30 << 20, 'b')),
          Listed("db", "./files/db", sqlite),
          Listed("a", "files/same.txt", "first"),
          Listed("b", "files/other.txt", "other"),
          Listed("c", "./files//same.txt", "second"),  // the same file, spelt differently
          Listed("d", "files/listed-first.txt", "listed"),
          tar,                                               // overwrites listed-first.txt
          Listed("e", "files/from-tar.txt", "listed later"),  // overwrites the tar's entry
          Listed("f", "files/node", "a file"),
          Listed("g", "files/node/below.txt", "cannot be: node is a file"),
      },
      tmp);
  EXPECT_EQ(got.count, 9u + 2);
  const fs::path stored = tmp / "backup" / "files" / "app" / kModule;
  EXPECT_EQ(got.printed, "file(" + (stored / "g").string() + ") decrypt err. \n");
  EXPECT_EQ(got.tree, (std::map<std::string, std::string>{
                          {"files/db", sqlite},
                          {"files/same.txt", "second"},
                          {"files/other.txt", "other"},
                          {"files/listed-first.txt", "tar"},
                          {"tars/part.1.tar", got.tree.at("tars/part.1.tar")},
                          {"files/from-tar.txt", "listed later"},
                          {"files/node", "a file"},
                      }));
}

TEST(ExtractNextModuleOrder, ManyFilesKeepTheirDataTimesAndMessagesInListOrder) {
  forge::TempDir tmp;
  std::vector<NextListedFile> files;
  std::map<std::string, std::string> want;
  std::string messages;
  const fs::path stored = tmp / "backup" / "files" / "app" / kModule;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string path = "d" + std::to_string(i % 7) + "/" + name + ".dat";
    // Every 50th is listed but missing (passed over silently), every 70th a folder (an error).
    NextListedFile f = Listed(name, path, std::string(static_cast<size_t>(i * 37 % 5000), 'x') +
                                              name, 1500000000 + i);
    if (i % 50 == 49) {
      f.stored = false;
    } else if (i % 70 == 69) {
      f.stored = false;
      fs::create_directories(stored / name);
      messages += "file(" + (stored / name).string() + ") decrypt err. \n";
    } else {
      want[path] = f.data;
    }
    files.push_back(std::move(f));
  }
  const Extracted got = Extract(files, tmp);
  EXPECT_EQ(got.count, want.size());
  EXPECT_EQ(got.printed, messages);
  EXPECT_TRUE(got.tree == want);
  for (const auto& [path, data] : want) {
    const int i = std::stoi(path.substr(path.find("/f") + 2));
    EXPECT_EQ(ModifiedTime(tmp / "out" / kModule / path), 1500000000 + i) << path;
  }
}

}  // namespace
