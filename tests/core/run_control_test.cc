// What a front end sees of a run through its RunControl: the stored bytes to read, known before
// the run starts, and the bytes read, which grow to that total by the end whatever way each file
// was read; and the stop request, which ends a run with the whole files it kept.
#include "base/run_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "core/app_type_list.h"
#include "core/extraction_worker.h"
#include "core/whole_backup.h"
#include "forge/classic_backup.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using forge::TarEntry;

std::string Ansi(const std::string& utf8) {
  return WideToMultiByte(CodePage::Acp, MultiByteToWide(CodePage::Utf8, utf8));
}

uint64_t BytesOfFilesBelow(const fs::path& root) {
  uint64_t total = 0;
  if (fs::is_regular_file(root)) return fs::file_size(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

forge::ClassicFile Tar(std::vector<TarEntry> entries,
                       forge::ClassicStorage storage = forge::ClassicStorage::Encrypted,
                       std::string name = "") {
  forge::ClassicFile f;
  f.name = std::move(name);
  f.payload = forge::ClassicPayload::Tar(std::move(entries));
  f.storage = storage;
  return f;
}

forge::NextModule NextApp(std::optional<int> appIndex, int files) {
  forge::NextModule m;
  m.moduleName = "com.example.next";
  m.appIndex = appIndex;
  for (int i = 0; i < files; ++i) {
    forge::NextListedFile f;
    f.fileName = "f" + std::to_string(i);
    f.path = "data/" + std::to_string(i) + ".bin";
    f.data = forge::PatternBytes(static_cast<uint32_t>(i), 0, 300000);
    m.files.push_back(std::move(f));
  }
  return m;
}

struct Outcome {
  ExtractionOutcome outcome;
  std::string finalText;
  uint64_t total = 0, read = 0;
  bool monotonic = true;
};

// Runs the job with a control, sampling the bytes read from another thread meanwhile.
Outcome RunWithControl(ExtractionJob job, std::function<void(RunControl&)> atQuestion = nullptr,
            bool stopFirst = false) {
  Outcome o;
  auto control = std::make_shared<RunControl>();
  if (stopFirst) control->RequestStop();
  job.control = control;
  job.frontEnd.setStatusText = [&o](const std::string& text) { o.finalText = text; };
  job.frontEnd.askYesNo = [&](const std::string&) {
    if (atQuestion) atQuestion(*control);
    return true;
  };
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    uint64_t last = 0;
    while (!done.load()) {
      const uint64_t now = control->BytesRead();
      if (now < last) o.monotonic = false;
      last = now;
      std::this_thread::yield();
    }
  });
  ::testing::internal::CaptureStdout();
  o.outcome = RunExtraction(std::move(job));
  ::testing::internal::GetCapturedStdout();
  done = true;
  sampler.join();
  o.total = control->TotalBytes();
  o.read = control->BytesRead();
  return o;
}

ExtractionJob Job(std::shared_ptr<HuaweiBackupHandler> handler, const fs::path& out,
                  const std::string& module) {
  ExtractionJob job;
  job.outputFolder = out.string();
  job.moduleName = module;
  job.handler = std::move(handler);
  return job;
}

TEST(RunControlTest, BytesReadGrowToTheStoredTotal) {
  const std::string big = forge::PatternBytes(9, 0, 5 << 20);
  struct Case {
    const char* what;
    forge::ClassicModule module;
    const char* data;  // the module's stored data below the backup folder
  };
  const std::vector<Case> cases = {
      {"one encrypted tar",
       {"com.a", forge::ClassicLayout::Tar,
        {Tar({TarEntry::File("a", "A"), TarEntry::Generated("big", 5 << 20, 9)})}},
       "com.a.tar"},
      {"a tar stored in plain",
       {"com.a", forge::ClassicLayout::Tar,
        {Tar({TarEntry::Generated("big", 5 << 20, 9)}, forge::ClassicStorage::Plain)}},
       "com.a.tar"},
      {"a folder of parts, one of them stored in plain",
       {"com.a", forge::ClassicLayout::Parts,
        {Tar({TarEntry::Generated("p1", 3 << 20, 1)}, forge::ClassicStorage::Encrypted,
             "part.1.tar"),
         Tar({TarEntry::Generated("p2", 2 << 20, 2)}, forge::ClassicStorage::Plain, "part.2.tar")}},
       "com.a_appDataTar"},
      {"an APK data container",
       {"com.a", forge::ClassicLayout::Db,
        {[] {
          forge::ClassicFile f;
          f.payload = forge::ClassicPayload::Apk({{{1, "base.apk"}}, {{1, "APK", {}}}});
          return f;
        }()}},
       "com.a.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir dir;
    forge::ClassicBackup plan;
    plan.keys.password = "pw";
    plan.modules.push_back(c.module);
    forge::WriteClassicBackup(dir / "backup", plan);
    std::shared_ptr<HuaweiBackupHandler> handler(forge::OpenClassicBackup(dir / "backup", "pw"));
    const Outcome o = RunWithControl(Job(handler, dir / "out", "com.a"));
    ASSERT_EQ(o.outcome.kind, ExtractionOutcome::Kind::kCounted) << o.finalText;
    EXPECT_GT(o.outcome.files, 0u);
    EXPECT_EQ(o.total, BytesOfFilesBelow(dir / "backup" / c.data));
    EXPECT_EQ(o.read, o.total);
    EXPECT_TRUE(o.monotonic);
  }
}

// A whole-backup run: one total for all its entries, set before the first starts, and the
// bytes of every entry adding up to it, whether the entries run one by one or side by side.
TEST(RunControlTest, AWholeBackupRunCountsEveryEntryAgainstOneTotal) {
  forge::TempDir dir;
  forge::ClassicBackup plan;
  plan.keys.password = "pw";
  plan.modules.push_back({"com.a", forge::ClassicLayout::Tar,
                          {Tar({TarEntry::Generated("a", 3 << 20, 1)})}});
  plan.modules.push_back(
      {"com.b", forge::ClassicLayout::Parts,
       {Tar({TarEntry::Generated("p1", 1 << 20, 2)}, forge::ClassicStorage::Encrypted, "part.1.tar"),
        Tar({TarEntry::Generated("p2", 2 << 20, 3)}, forge::ClassicStorage::Plain, "part.2.tar")}});
  plan.modules.push_back({"com.c", forge::ClassicLayout::Tar,
                          {Tar({TarEntry::Generated("c", 1 << 20, 4)})}});
  forge::WriteClassicBackup(dir / "backup", plan);
  const std::map<std::string, uint64_t> stored = {
      {"com.a", BytesOfFilesBelow(dir / "backup" / "com.a.tar")},
      {"com.b", BytesOfFilesBelow(dir / "backup" / "com.b_appDataTar")},
      {"com.c", BytesOfFilesBelow(dir / "backup" / "com.c.tar")}};
  uint64_t whole = 0;
  for (const auto& [name, bytes] : stored) whole += bytes;

  for (unsigned runs : {1u, 3u}) {
    SCOPED_TRACE(runs);
    ::testing::internal::CaptureStdout();
    const AppTypeList list = BuildAppTypeList(FPath::FromAnsi((dir / "backup").string()));
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(list.entries.size(), 3u);
    WholeBackupRequest request;
    request.backupDir = FPath::FromAnsi((dir / "backup").string());
    request.entries = list.entries;
    request.password = FString(std::string("pw"));
    request.outputFolder = (dir / ("out" + std::to_string(runs))).string();
    request.parallelRuns = runs;
    request.control = std::make_shared<RunControl>();
    uint64_t ended = 0;
    std::vector<uint64_t> totals, reads, endedBytes;
    ::testing::internal::CaptureStdout();
    const WholeBackupResult result = RunWholeBackup(request, [&](const WholeBackupModule& m) {
      ended += stored.at(m.entry);
      totals.push_back(request.control->TotalBytes());
      reads.push_back(request.control->BytesRead());
      endedBytes.push_back(ended);
    });
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(result.modules.size(), 3u);
    EXPECT_EQ(totals, std::vector<uint64_t>(3, whole));
    for (size_t i = 0; i < reads.size(); ++i) {
      // Entries end whole: what they stored is all read; one by one, nothing more is.
      if (runs == 1) {
        EXPECT_EQ(reads[i], endedBytes[i]) << i;
      } else {
        EXPECT_GE(reads[i], endedBytes[i]) << i;
      }
    }
    EXPECT_EQ(request.control->BytesRead(), whole);
  }
}

TEST(RunControlTest, NextModuleWithItsInstances) {
  forge::TempDir dir;
  forge::NextBackupPlan plan;
  plan.modules = {NextApp({}, 3), NextApp(1, 2)};
  forge::WriteNextBackup(dir / "backup", plan);
  auto handler = std::make_shared<HuaweiBackupHandler>(FPath::FromAnsi((dir / "backup").string()));
  ASSERT_TRUE(handler->LoadDescriptor());
  handler->m_password = plan.keys.password;

  const Outcome o = RunWithControl(Job(handler, dir / "out", "com.example.next"));
  ASSERT_EQ(o.outcome.kind, ExtractionOutcome::Kind::kCounted) << o.finalText;
  EXPECT_EQ(o.outcome.files, 5u);
  EXPECT_EQ(o.total, BytesOfFilesBelow(dir / "backup" / "files"));
  EXPECT_EQ(o.read, o.total);
  EXPECT_TRUE(o.monotonic);
}

TEST(RunControlTest, AStoppedRunKeepsItsWholeFiles) {
  struct Case {
    const char* what;
    bool stopFirst;
    bool stopAtQuestion;
    uint64_t files;  // counted and on disk
  };
  const std::vector<Case> cases = {
      {"stopped before it began: nothing", true, false, 0},
      {"stopped at the twin question: the main module's files", false, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir dir;
    forge::NextBackupPlan plan;
    plan.modules = {NextApp({}, 3), NextApp(1, 2)};
    forge::WriteNextBackup(dir / "backup", plan);
    auto handler =
        std::make_shared<HuaweiBackupHandler>(FPath::FromAnsi((dir / "backup").string()));
    ASSERT_TRUE(handler->LoadDescriptor());
    handler->m_password = plan.keys.password;

    std::function<void(RunControl&)> atQuestion;
    if (c.stopAtQuestion) atQuestion = [](RunControl& control) { control.RequestStop(); };
    const Outcome o = RunWithControl(Job(handler, dir / "out", "com.example.next"), atQuestion, c.stopFirst);
    EXPECT_EQ(o.outcome.kind, ExtractionOutcome::Kind::kStopped);
    EXPECT_EQ(o.outcome.files, c.files);
    EXPECT_EQ(o.finalText, Ansi("已停止，共导出" + std::to_string(c.files) + "个文件！\r\n"));
    uint64_t onDisk = 0;
    for (const auto& [path, data] : forge::FilesUnder(dir / "out")) {
      if (fs::path(path).filename() == "manage.json") continue;
      EXPECT_EQ(path.rfind("com.example.next/", 0), 0u) << path;
      ++onDisk;
    }
    EXPECT_EQ(onDisk, c.files);
    // Nothing is left attached to the handler once the run is over.
    EXPECT_EQ(handler->m_run, nullptr);
  }
}

}  // namespace
