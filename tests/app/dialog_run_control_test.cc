// A run as the dialog shows and controls it, with the real worker on forge-made backups: the
// progress bar climbing to a full bar, the stop button, and the output folder opened afterwards.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "forge/classic_backup.h"
#include "forge/next_backup.h"
#include "forge/tar_writer.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"
#include "scripted_dialog.h"

namespace {

namespace fs = std::filesystem;
using apptest::F;
using apptest::kRunTimeoutMs;
using apptest::Q;
using apptest::ScriptedDialog;
using apptest::U;
using forge::TarEntry;

constexpr char kPassword[] = "run-control-pw";

QProgressBar* Bar(ScriptedDialog& dlg) { return dlg.findChild<QProgressBar*>("progress"); }
QPushButton* StopButton(ScriptedDialog& dlg) { return dlg.findChild<QPushButton*>("stop"); }
QPushButton* OpenButton(ScriptedDialog& dlg) { return dlg.findChild<QPushButton*>("openFolder"); }

// Setting the backup folder loads the backup at once and selects an entry, so a caller can click
// the extract button as soon as this returns.
void Fill(ScriptedDialog& dlg, const fs::path& backup, const QString& password,
          const fs::path& out) {
  dlg.BackupBox()->setText(Q(backup));
  dlg.PasswordBox()->setText(password);
  dlg.OutputBox()->setText(Q(out));
}

// A NEXT module with a twin instance: the run waits at the twin question between the two, so a
// test can look at the dialog there.
fs::path HeldBackup(const fs::path& dir) {
  forge::NextBackupPlan plan;
  plan.keys.password = kPassword;
  // The first pass makes the main module, without an index, and the second its instance 1. Each
  // holds two files of 1 MiB, so by the time of the twin question two of the four files and about
  // half of the bytes are behind the run.
  for (std::optional<int> index : {std::optional<int>(), std::optional<int>(1)}) {
    forge::NextModule m;
    m.moduleName = "com.example.next";
    m.appIndex = index;
    for (int i = 0; i < 2; ++i) {
      forge::NextListedFile f;
      f.fileName = "f" + std::to_string(i);
      f.path = "data/" + std::to_string(i) + ".bin";
      f.data = forge::PatternBytes(static_cast<uint32_t>(i), 0, 1 << 20);
      m.files.push_back(f);
    }
    plan.modules.push_back(m);
  }
  forge::WriteNextBackup(dir, plan);
  return dir;
}

// Keeps what a run prints out of the test log. gtest allows one stdout capture at a time, so a
// test on this fixture must not start its own.
class DialogRunControlTest : public ::testing::Test {
 protected:
  void SetUp() override { ::testing::internal::CaptureStdout(); }
  void TearDown() override { ::testing::internal::GetCapturedStdout(); }
};

TEST_F(DialogRunControlTest, TheBarClimbsToAFullBarThenIdles) {
  forge::TempDir tmp;
  const fs::path backup = HeldBackup(tmp / "backup");
  ScriptedDialog dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  Fill(dlg, backup, kPassword, tmp / "out");

  std::vector<int> values;
  QObject::connect(Bar(dlg), &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });
  dlg.yesNoAnswers = {true};
  int atQuestion = -1;
  bool stopEnabledInRun = false;
  dlg.whileAsked = [&] {
    // Half of the stored bytes are read: the bar shows it once it has looked.
    QTest::qWait(2 * CVantorixDlg::kProgressUpdateMs);
    // The worker stands still until the question is answered, so both values are taken in the
    // middle of the run. They are kept in locals and checked after it has ended.
    atQuestion = Bar(dlg)->value();
    stopEnabledInRun = StopButton(dlg)->isEnabled();
  };
  dlg.ExtractButton()->click();
  ASSERT_TRUE(dlg.WaitForRunEnd());
  ASSERT_EQ(dlg.LogText(), U("导出完毕，共导出4个文件！\r\n"));

  EXPECT_GT(atQuestion, 0);
  EXPECT_LT(atQuestion, CVantorixDlg::kProgressSteps);
  EXPECT_TRUE(stopEnabledInRun);
  EXPECT_FALSE(StopButton(dlg)->isEnabled());
  // The full bar stays for a limited time and then drops to 0, so this is read straight after the
  // run. The loop below must also come before the final wait, whose drop would break the rising
  // order.
  EXPECT_EQ(Bar(dlg)->value(), CVantorixDlg::kProgressSteps);
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), CVantorixDlg::kProgressSteps);
  for (size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]) << i;

  // Between runs the bar idles at 0.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Bar(dlg)->value() == 0; },
                              CVantorixDlg::kFullBarMs + 2000));
}

TEST(DialogProgressText, ShareAndTimeLeft) {
  struct Case {
    int percent;
    int64_t secondsLeft;
    const char* text;
  };
  // A negative time left is not shown, while 0 appears as 0 seconds. Minutes appear from 60
  // seconds on and are not folded into hours: 3725 = 62 * 60 + 5.
  const std::vector<Case> cases = {
      {0, -1, "0%"},
      {42, 0, "42%  剩余约 0 秒"},
      {42, 59, "42%  剩余约 59 秒"},
      {7, 60, "7%  剩余约 1 分 0 秒"},
      {99, 3725, "99%  剩余约 62 分 5 秒"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CVantorixDlg::ProgressText(c.percent, c.secondsLeft), U(c.text));
  }
}

TEST_F(DialogRunControlTest, StopAtTheTwinQuestionKeepsTheMainModule) {
  forge::TempDir tmp;
  const fs::path backup = HeldBackup(tmp / "backup");
  ScriptedDialog dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  Fill(dlg, backup, kPassword, tmp / "out");
  dlg.yesNoAnswers = {true};
  // The click is handled while the question is open, so the stop comes before the yes that follows
  // it. The stop wins: the twin's files are not written.
  dlg.whileAsked = [&] { QTest::mouseClick(StopButton(dlg), Qt::LeftButton); };
  dlg.ExtractButton()->click();
  ASSERT_TRUE(dlg.WaitForRunEnd());

  EXPECT_EQ(dlg.LogText(), U("已停止，共导出2个文件！\r\n"));
  std::vector<std::string> written;
  for (const auto& [path, data] : forge::FilesUnder(tmp / "out")) written.push_back(path);
  // Three files lie in the folder and the log counts two: manage.json is written but not counted.
  EXPECT_EQ(written, (std::vector<std::string>{"com.example.next/data/0.bin",
                                               "com.example.next/data/1.bin",
                                               "com.example.next/manage.json"}));
  EXPECT_EQ(Bar(dlg)->value(), 0);
}

TEST_F(DialogRunControlTest, StopDuringALargeRunLeavesOnlyWholeFiles) {
  // 80 files of 3 MiB, 240 MiB in all, give the stop time to arrive while files are still being
  // written.
  constexpr int kEntries = 80;
  constexpr uint64_t kSize = 3 << 20;
  forge::TempDir tmp;
  forge::ClassicBackup plan;
  plan.keys.password = kPassword;
  std::vector<TarEntry> entries;
  for (int i = 0; i < kEntries; ++i) {
    // The index is both the pattern's seed and, plus 100, the file's number, so the check at the
    // end can work out from the name which bytes to expect.
    entries.push_back(TarEntry::Generated("f" + std::to_string(100 + i), kSize,
                                          static_cast<uint32_t>(i)));
  }
  forge::ClassicFile tar;
  tar.payload = forge::ClassicPayload::Tar(std::move(entries));
  plan.modules.push_back({"com.example.big", forge::ClassicLayout::Tar, {tar}});
  forge::WriteClassicBackup(tmp / "backup", plan);

  ScriptedDialog dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  Fill(dlg, tmp / "backup", kPassword, tmp / "out");
  dlg.ExtractButton()->click();
  // The click starts the password trial and the run begins after it. Without this wait
  // RunsInProgress() could still be 0, which would end the wait below at once and fail the
  // assertion after it.
  ASSERT_TRUE(dlg.WaitForStart());
  const fs::path moduleOut = tmp / "out" / "com.example.big" / "com.example.big";
  // As soon as the first file has all its bytes (its size is enough: a writer writes a file in
  // order, and reading it back here would let the writers finish the run meanwhile).
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Until f100 exists, this overload returns the largest uintmax_t instead of throwing. That
        // differs from kSize, so the wait goes on.
        std::error_code error;
        return fs::file_size(moduleOut / "f100", error) == kSize || dlg.RunsInProgress() == 0;
      },
      kRunTimeoutMs));
  ASSERT_GT(dlg.RunsInProgress(), 0) << "the run ended before it could be stopped";
  QTest::mouseClick(StopButton(dlg), Qt::LeftButton);
  EXPECT_FALSE(StopButton(dlg)->isEnabled());
  ASSERT_TRUE(dlg.WaitForRunEnd());

  size_t onDisk = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tmp / "out")) {
    if (!entry.is_regular_file()) continue;
    ++onDisk;
    // f107 gives 107 - 100 = 7, the seed of its pattern; a file cut off by the stop would not
    // match at kSize.
    const int index = std::stoi(entry.path().filename().string().substr(1)) - 100;
    EXPECT_TRUE(forge::FileHoldsPattern(entry.path(), static_cast<uint32_t>(index), kSize))
        << entry.path();
  }
  EXPECT_GE(onDisk, 1u);
  EXPECT_LT(onDisk, static_cast<size_t>(kEntries));
  EXPECT_EQ(dlg.LogText(),
            U("已停止，共导出") + QString::number(onDisk) + U("个文件！\r\n"));
}

TEST_F(DialogRunControlTest, OpenFolderAfterARunThatWroteFiles) {
  forge::TempDir tmp;
  const fs::path backup = HeldBackup(tmp / "backup");
  ScriptedDialog dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

  // Nothing written: nothing to open.
  Fill(dlg, backup, "wrong password", tmp / "out");
  dlg.ExtractButton()->click();
  ASSERT_TRUE(dlg.WaitForRunEnd());
  ASSERT_EQ(dlg.LogText(), U("备份密码错误，解压终止！\r\n"));
  EXPECT_FALSE(OpenButton(dlg)->isEnabled());

  dlg.PasswordBox()->setText(kPassword);
  dlg.yesNoAnswers = {false};
  dlg.ExtractButton()->click();
  EXPECT_FALSE(OpenButton(dlg)->isEnabled());
  ASSERT_TRUE(dlg.WaitForRunEnd());
  ASSERT_EQ(dlg.LogText(), U("导出完毕，共导出2个文件！\r\n"));
  ASSERT_TRUE(OpenButton(dlg)->isEnabled());
  QTest::mouseClick(OpenButton(dlg), Qt::LeftButton);
  // The folder handed over is the app's own inside the output folder, not the output folder
  // itself.
  EXPECT_EQ(dlg.openedFolders, (std::vector<FPath>{F(tmp / "out" / "com.example.next")}));
}

}  // namespace
