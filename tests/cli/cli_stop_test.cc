// Stopping vantorix-cli extract with Ctrl-C or SIGTERM, as a real process on a large forge-made
// backup: it ends after the file being written with 130 or 143, only whole files stay on disk and
// the count it prints is the number of files there; a second Ctrl-C ends it at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "forge/classic_backup.h"
#include "forge/next_backup.h"
#include "forge/tar_writer.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using clitest::CliChild;
using clitest::LastLine;
using forge::TarEntry;

constexpr char kPassword[] = "stop-test-pw";
constexpr int kEntries = 96;
constexpr uint64_t kEntrySize = 3 << 20;

std::string EntryName(int i) { return "big/file" + std::to_string(100 + i) + ".bin"; }

// One app whose tar holds kEntries generated files; large enough that a run is still writing
// when the test's signal arrives.
fs::path WriteLargeBackup(const fs::path& dir) {
  forge::ClassicBackup plan;
  plan.keys.password = kPassword;
  plan.keys.keyCase = forge::ClassicKeyCase::B;
  forge::ClassicFile tar;
  std::vector<TarEntry> entries;
  for (int i = 0; i < kEntries; ++i) {
    entries.push_back(TarEntry::Generated(EntryName(i), kEntrySize, static_cast<uint32_t>(i)));
  }
  tar.payload = forge::ClassicPayload::Tar(std::move(entries));
  plan.modules.push_back({"com.example.big", forge::ClassicLayout::Tar, {tar}});
  forge::WriteClassicBackup(dir, plan);
  return dir;
}

// Regular files below the folder, by relative path.
std::vector<fs::path> FilesBelow(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root));
  }
  return files;
}

// Waits until the run has written at least one whole file; false when it ended before.
bool WaitForFirstFile(const CliChild& child, const fs::path& moduleOut) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline && child.Running()) {
    if (forge::FileHoldsPattern(moduleOut / EntryName(0), 0, kEntrySize)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class CliStopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new forge::TempDir;
    WriteLargeBackup(*s_dir / "backup");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  static forge::TempDir* s_dir;
};
forge::TempDir* CliStopTest::s_dir = nullptr;

TEST_F(CliStopTest, FirstSignalStopsAfterTheFileBeingWritten) {
  struct Case {
    int signal;
    int exitCode;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(c.signal);
    const fs::path out = *s_dir / ("out" + std::to_string(c.signal));
    const fs::path moduleOut = out / "com.example.big" / "com.example.big";
    CliChild child({"extract", (*s_dir / "backup").string(), "com.example.big", out.string()},
                   {std::string("VANTORIX_PASSWORD=") + kPassword});
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(WaitForFirstFile(child, moduleOut)) << "the run ended before it could be stopped";
    ASSERT_EQ(kill(child.pid(), c.signal), 0);
    const clitest::CliResult r = child.Finish();

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // Every file on disk is whole: the bytes the backup holds for its entry.
    const std::vector<fs::path> files = FilesBelow(out);
    for (const fs::path& f : files) {
      const std::string rel = fs::relative(out / f, moduleOut).string();
      int index = -1;
      for (int i = 0; i < kEntries; ++i) {
        if (EntryName(i) == rel) index = i;
      }
      ASSERT_GE(index, 0) << f;
      EXPECT_TRUE(forge::FileHoldsPattern(out / f, static_cast<uint32_t>(index), kEntrySize)) << f;
    }
    EXPECT_GE(files.size(), 1u);
    EXPECT_LT(files.size(), static_cast<size_t>(kEntries)) << "the stop came after the last file";
    EXPECT_EQ(LastLine(r.out), "已停止，共导出" + std::to_string(files.size()) + "个文件！");
  }
}

// Two signals of one kind sent back to back may merge into one before the process sees them,
// as the system keeps one pending signal of a kind; a SIGTERM and a Ctrl-C are two, handled in
// the order the system picks: the second ends the process by its default action.
TEST_F(CliStopTest, SecondSignalEndsAtOnce) {
  const fs::path out = *s_dir / "out-twice";
  CliChild child({"extract", (*s_dir / "backup").string(), "com.example.big", out.string()},
                 {std::string("VANTORIX_PASSWORD=") + kPassword});
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(WaitForFirstFile(child, out / "com.example.big" / "com.example.big"));
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  ASSERT_EQ(kill(child.pid(), SIGINT), 0);
  const clitest::CliResult r = child.Finish();
  EXPECT_TRUE(r.signal == SIGINT || r.signal == SIGTERM) << r.signal << " " << r.exitCode << r.out;
  EXPECT_EQ(r.out.find("已停止"), std::string::npos) << r.out;
}

// Ctrl-C typed while the twin question waits: the question is answered for the user, the run
// ends with the files of the main module.
TEST(CliStop, CtrlCAtTheTwinQuestion) {
  forge::TempDir dir;
  forge::NextBackupPlan plan;
  plan.keys.password = kPassword;
  for (std::optional<int> index : {std::optional<int>(), std::optional<int>(1)}) {
    forge::NextModule m;
    m.moduleName = "com.example.next";
    m.appIndex = index;
    for (int i = 0; i < 3; ++i) {
      forge::NextListedFile f;
      f.fileName = "f" + std::to_string(i);
      f.path = "data/" + std::to_string(i) + ".txt";
      f.data = "file " + std::to_string(i);
      m.files.push_back(f);
    }
    plan.modules.push_back(m);
  }
  forge::WriteNextBackup(dir / "backup", plan);

  clitest::PtySession session({"extract", (dir / "backup").string(), "com.example.next",
                               (dir / "out").string()},
                              {std::string("VANTORIX_PASSWORD=") + kPassword});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.WaitFor("检测到应用分身数据，是否解压？")) << session.transcript();
  session.Type("\x03");
  const clitest::CliResult r = session.Finish();
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_EQ(LastLine(r.out), "已停止，共导出3个文件！");
  const std::map<std::string, std::string> files = forge::FilesUnder(dir / "out");
  EXPECT_EQ(files.count("com.example.next/data/0.txt"), 1u);
  EXPECT_EQ(files.count("com.example.next_1/data/0.txt"), 0u);
}

}  // namespace
