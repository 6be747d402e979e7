// "全部应用" in the dialog, with the real worker on forge-made backups of several modules: where
// the entry stands, what a whole run writes and logs against the single runs of its entries, and
// the bar over the whole backup.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>

#include <filesystem>
#include <functional>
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
using apptest::Q;
using apptest::ScriptedDialog;
using apptest::U;
using forge::TarEntry;

constexpr char kPassword[] = "whole-run-pw";
constexpr char kWhole[] = "全部应用";
constexpr char kQuestion[] = "检测到应用分身数据，是否解压？";
using Files = std::map<std::string, std::string>;

class QuietStdout {
 public:
  QuietStdout() { ::testing::internal::CaptureStdout(); }
  ~QuietStdout() { ::testing::internal::GetCapturedStdout(); }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;
};

forge::ClassicFile TarFile(std::vector<TarEntry> entries, std::string name = "") {
  forge::ClassicFile f;
  f.name = std::move(name);
  f.payload = forge::ClassicPayload::Tar(std::move(entries));
  return f;
}

// WeChat with its twin app, an app in a folder of parts and a plain app; `bigBytes` in each of
// three modules makes the run long enough for the bar to be read on its way.
void WriteClassic(const fs::path& dir, uint64_t bigBytes) {
  forge::ClassicBackup backup;
  backup.keys.password = kPassword;
  backup.modules.push_back({"com.tencent.mm", forge::ClassicLayout::Tar,
                            {TarFile({TarEntry::File("MicroMsg/a.txt", "main A"),
                                      TarEntry::Generated("MicroMsg/big.bin", bigBytes, 1)})}});
  backup.modules.push_back({"com.tencent.mm", forge::ClassicLayout::TwinTar,
                            {TarFile({TarEntry::File("MicroMsg/twin.txt", "twin")})}});
  backup.modules.push_back(
      {"com.example.parts", forge::ClassicLayout::Parts,
       {TarFile({TarEntry::File("p/one.txt", "1")}, "part.1.tar"),
        TarFile({TarEntry::File("p/two.txt", "2"), TarEntry::Generated("p/big.bin", bigBytes, 2)},
                "part.2.tar")}});
  backup.modules.push_back(
      {"com.example.plain", forge::ClassicLayout::Tar,
       {TarFile({TarEntry::Generated("d/big.bin", bigBytes, 3), TarEntry::File("d/x.txt", "x")})}});
  forge::WriteClassicBackup(dir, backup);
}

forge::NextModule NextApp(const std::string& name, std::optional<int> appIndex, int files) {
  forge::NextModule m;
  m.moduleName = name;
  m.appIndex = appIndex;
  for (int i = 0; i < files; ++i) {
    forge::NextListedFile f;
    f.fileName = "f" + std::to_string(i);
    f.path = "data/file" + std::to_string(i) + ".txt";
    f.data = name + " instance " + std::to_string(appIndex.value_or(0)) + " file " +
             std::to_string(i);
    m.files.push_back(std::move(f));
  }
  return m;
}

// Two NEXT apps, the first with two twin instances.
void WriteNext(const fs::path& dir, uint64_t) {
  forge::NextBackupPlan plan;
  plan.keys.password = kPassword;
  plan.modules = {NextApp("com.example.alpha", {}, 2), NextApp("com.example.alpha", 1, 1),
                  NextApp("com.example.alpha", 2, 2), NextApp("com.example.beta", {}, 3)};
  forge::WriteNextBackup(dir, plan);
}

// Picks the entry, presses 解压 and waits for the end of the run.
void RunFromDialog(ScriptedDialog& dlg, const fs::path& backup, const QString& entry,
         const QString& password, const fs::path& out) {
  dlg.BackupBox()->setText(Q(backup));
  ASSERT_NE(dlg.CurrentHandler(), nullptr) << dlg.messages.join('|').toStdString();
  const int index = dlg.AppType()->findText(entry);
  ASSERT_GE(index, 0) << entry.toStdString();
  dlg.AppType()->setCurrentIndex(index);
  dlg.PasswordBox()->setText(password);
  dlg.OutputBox()->setText(Q(out));
  dlg.ExtractButton()->click();
  ASSERT_TRUE(dlg.WaitForRunEnd());
  ASSERT_TRUE(dlg.messages.isEmpty()) << dlg.messages.join('|').toStdString();
}

// The list entries after "全部应用" a whole run takes, each run on its own into a folder of its
// own; a NEXT app's run answers no to its twin question, as its instances are entries themselves.
struct SingleRuns {
  Files files;          // the union of what they wrote
  QString moduleLines;  // "entry：final text" for each, in list order
  uint64_t total = 0;
};

SingleRuns RunEachEntry(const fs::path& backup, const fs::path& outs, bool twins) {
  SingleRuns runs;
  ScriptedDialog probe;
  probe.BackupBox()->setText(Q(backup));
  const QStringList entries = probe.Entries().mid(1);
  for (int i = 0; i < entries.size(); ++i) {
    if (!twins && entries[i].startsWith(U("com.example.alpha_"))) continue;
    ScriptedDialog dlg;
    const fs::path out = outs / std::to_string(i);
    RunFromDialog(dlg, backup, entries[i], U(kPassword), out);
    QString final = dlg.LogText();
    final.chop(2);  // its line break
    runs.moduleLines += entries[i] + U("：") + final + QStringLiteral("\r\n");
    for (auto& [path, data] : forge::FilesUnder(out)) runs.files[path] = data;
    runs.total += final.mid(final.indexOf(U("共导出")) + 3).split(U("个")).front().toULongLong();
  }
  return runs;
}

TEST(DialogWholeRun, TheEntryComesFirstWhenThereIsMoreThanOne) {
  struct Case {
    const char* what;
    std::vector<std::string> apps;
    QStringList entries;
    QString selected;
  };
  const std::vector<Case> cases = {
      {"one app", {"com.only"}, {"com.only"}, "com.only"},
      {"WeChat stays selected", {"com.b", "com.tencent.mm", "com.a"},
       {U(kWhole), "com.a", "com.b", "com.tencent.mm"}, "com.tencent.mm"},
      {"without WeChat the first app", {"com.b", "com.a"}, {U(kWhole), "com.a", "com.b"}, "com.a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    forge::ClassicBackup backup;
    backup.keys.password = kPassword;
    for (const std::string& app : c.apps) {
      backup.modules.push_back(
          {app, forge::ClassicLayout::Tar, {TarFile({TarEntry::File("f.txt", app)})}});
    }
    forge::WriteClassicBackup(tmp / "b", backup);
    ScriptedDialog dlg;
    dlg.BackupBox()->setText(Q(tmp / "b"));
    EXPECT_EQ(dlg.Entries(), c.entries);
    EXPECT_EQ(dlg.AppType()->currentText(), c.selected);
  }
}

TEST(DialogWholeRun, WritesTheUnionOfTheSingleRunsAndLogsEachModule) {
  struct Case {
    const char* what;
    void (*write)(const fs::path&, uint64_t);
    bool twins;
    int questions;
  };
  const std::vector<Case> cases = {
      {"classic, WeChat's twin app an entry of its own", WriteClassic, false, 0},
      {"NEXT, twin instances wanted", WriteNext, true, 1},
      {"NEXT, twin instances not wanted", WriteNext, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    c.write(tmp / "backup", 1 << 16);
    SingleRuns single;
    ScriptedDialog dlg;
    {
      QuietStdout quiet;
      single = RunEachEntry(tmp / "backup", tmp / "single", c.twins);
      // A second question would get the other answer.
      dlg.yesNoAnswers = {c.twins, !c.twins};
      RunFromDialog(dlg, tmp / "backup", U(kWhole), U(kPassword), tmp / "whole");
    }
    ASSERT_FALSE(single.files.empty());
    EXPECT_EQ(dlg.questions, QStringList(c.questions, U(kQuestion)));
    EXPECT_EQ(forge::FilesUnder(tmp / "whole"), single.files);
    EXPECT_EQ(dlg.LogText(), U("开始解压，请耐心等待...\r\n") + single.moduleLines +
                                 U("导出完毕，共导出") + QString::number(single.total) +
                                 U("个文件！\r\n"));
  }
}

TEST(DialogWholeRun, AWrongPasswordEndsItBeforeAnythingIsWritten) {
  forge::TempDir tmp;
  WriteClassic(tmp / "backup", 1 << 16);
  ScriptedDialog dlg;
  {
    QuietStdout quiet;
    RunFromDialog(dlg, tmp / "backup", U(kWhole), U("not-the-password"), tmp / "whole");
  }
  EXPECT_EQ(dlg.LogText(), U("备份密码错误，解压终止！\r\n"));
  // Tried before the output folder is made.
  EXPECT_FALSE(fs::exists(tmp / "whole"));
}

// The stop button and closing the window during a run both stop the whole run; the count is of
// the files kept.
TEST(DialogWholeRun, StoppedWithTheFilesKept) {
  struct Case {
    const char* what;
    bool close;
  };
  for (const Case& c : {Case{"stop button", false}, Case{"closing the window", true}}) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    WriteClassic(tmp / "backup", 24 << 20);
    ScriptedDialog dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.yesNoAnswers = {true};
    {
      QuietStdout quiet;
      dlg.BackupBox()->setText(Q(tmp / "backup"));
      dlg.AppType()->setCurrentIndex(0);
      ASSERT_EQ(dlg.AppType()->currentText(), U(kWhole));
      dlg.PasswordBox()->setText(U(kPassword));
      dlg.OutputBox()->setText(Q(tmp / "whole"));
      dlg.ExtractButton()->click();
      if (c.close) {
        dlg.close();
      } else {
        dlg.findChild<QPushButton*>("stop")->click();
      }
      ASSERT_TRUE(dlg.WaitForRunEnd());
    }
    const size_t kept = forge::FilesUnder(tmp / "whole").size();
    EXPECT_LT(kept, 8u);
    EXPECT_TRUE(dlg.LogText().endsWith(U("已停止，共导出") + QString::number(kept) +
                                       U("个文件！\r\n")))
        << dlg.LogText().toStdString();
    EXPECT_EQ(dlg.questions.size(), c.close ? 1 : 0);
    EXPECT_EQ(dlg.isVisible(), !c.close);
  }
}

// The bar is the share of the whole backup read: by the time an entry's line is shown it holds
// the stored bytes of every entry ended so far, it never goes back, and it ends full. The
// entries run side by side and their writers lag behind their reading, so all of the backup may
// be read long before the first line is shown: that the bar is not full too early is a matter of
// the run's one total, which the whole run's own tests pin.
TEST(DialogWholeRun, TheBarClimbsOverTheWholeBackupToAFullBar) {
  forge::TempDir tmp;
  constexpr uint64_t kBig = 24 << 20;
  WriteClassic(tmp / "backup", kBig);
  // The run reads no more than every file of the backup; each of the first three entries in list
  // order stores a big file (com.example.parts, com.example.plain, com.tencent.mm), the twin app
  // none.
  uint64_t backupBytes = 0;
  for (const auto& item : fs::recursive_directory_iterator(tmp / "backup")) {
    if (item.is_regular_file()) backupBytes += item.file_size();
  }
  const std::vector<int> bigEnded = {0, 1, 2, 3, 3};

  ScriptedDialog dlg;
  auto* bar = dlg.findChild<QProgressBar*>("progress");
  auto* log = dlg.findChild<QPlainTextEdit*>();
  ASSERT_NE(log, nullptr);
  std::vector<int> values;
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });
  // The bar as each entry's line comes up, by the number of entries ended.
  std::map<int, int> atLine;
  QObject::connect(log, &QPlainTextEdit::textChanged, [&] {
    atLine.emplace(static_cast<int>(dlg.LogText().count(U("："))), bar->value());
  });
  {
    QuietStdout quiet;
    RunFromDialog(dlg, tmp / "backup", U(kWhole), U(kPassword), tmp / "whole");
  }
  ASSERT_TRUE(dlg.LogText().endsWith(U("导出完毕，共导出8个文件！\r\n"))) << dlg.LogText().toStdString();

  const int entries = dlg.AppType()->count() - 1;
  ASSERT_EQ(entries, 4);
  for (int ended = 1; ended <= entries; ++ended) {
    SCOPED_TRACE(ended);
    ASSERT_EQ(atLine.count(ended), 1u);
    const uint64_t least = bigEnded[ended] * kBig * CVantorixDlg::kProgressSteps / backupBytes;
    EXPECT_GE(static_cast<uint64_t>(atLine[ended]), least);
  }
  ASSERT_FALSE(values.empty());
  for (size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]) << i;
  EXPECT_EQ(values.back(), CVantorixDlg::kProgressSteps);
  EXPECT_EQ(bar->value(), CVantorixDlg::kProgressSteps);
}

}  // namespace
