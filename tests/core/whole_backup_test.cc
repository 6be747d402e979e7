// The whole-backup run with the handler its entries were listed from: the descriptor is not read
// again, and the handler keeps none of the run's secrets afterwards.
#include "core/whole_backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app_type_list.h"
#include "forge/classic_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using forge::TarEntry;

forge::ClassicFile EncryptedTar(std::vector<TarEntry> entries) {
  forge::ClassicFile f;
  f.payload = forge::ClassicPayload::Tar(std::move(entries));
  f.storage = forge::ClassicStorage::Encrypted;
  return f;
}

TEST(WholeBackup, RunsWithTheListedHandlerWithoutReadingTheDescriptorAgain) {
  forge::TempDir dir;
  forge::ClassicBackup plan;
  plan.keys.password = "pw";
  plan.modules.push_back({"com.a", forge::ClassicLayout::Tar,
                          {EncryptedTar({TarEntry::Generated("a1", 70000, 1),
                                         TarEntry::Generated("a2", 3 << 20, 2)})}});
  plan.modules.push_back({"com.b", forge::ClassicLayout::Tar,
                          {EncryptedTar({TarEntry::Generated("b1", 5000, 3)})}});
  forge::WriteClassicBackup(dir / "backup", plan);

  ::testing::internal::CaptureStdout();
  const AppTypeList list = BuildAppTypeList(FPath::FromAnsi((dir / "backup").string()));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(list.handler);
  ASSERT_EQ(list.entries.size(), 2u);
  // A run that read the descriptor again would find none.
  fs::remove(dir / "backup" / "info.xml");

  WholeBackupRequest request;
  request.backupDir = FPath::FromAnsi((dir / "backup").string());
  request.handler = list.handler;
  request.entries = list.entries;
  request.password = FString(std::string("pw"));
  request.outputFolder = (dir / "out").string();
  request.parallelRuns = 1;
  request.beforeFirstWrite = [&dir] { return fs::create_directories(dir / "out"); };
  std::vector<std::string> ended;
  ::testing::internal::CaptureStdout();
  const WholeBackupResult result =
      RunWholeBackup(request, [&](const WholeBackupModule& m) { ended.push_back(m.entry); });
  ::testing::internal::GetCapturedStdout();

  EXPECT_FALSE(result.wrongPassword);
  ASSERT_EQ(result.modules.size(), 2u);
  for (const WholeBackupModule& m : result.modules) {
    EXPECT_EQ(m.outcome.kind, ExtractionOutcome::Kind::kCounted) << m.entry << ": " << m.finalText;
  }
  EXPECT_EQ(ended, (std::vector<std::string>{"com.a", "com.b"}));
  EXPECT_EQ(result.files, 3u);
  const std::map<std::string, std::string> files = forge::FilesUnder(dir / "out");
  EXPECT_EQ(files.size(), 3u);
  EXPECT_TRUE(list.handler->m_password.empty());
  EXPECT_EQ(list.handler->m_moduleKeys.size(), 0u);
}

}  // namespace
