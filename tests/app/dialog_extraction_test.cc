// Whole extractions from the dialog with the real worker: the user's steps typed into the
// controls, the end of the run read from the log box, the button and the disk. A run that must be
// caught in its middle is held at its twin question: the worker waits for the answer there, as it
// waits for the real message box.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "core/password_gate.h"
#include "crypto/key_derivation.h"
#include "forge/classic_backup.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"
#include "scripted_dialog.h"

namespace {

namespace fs = std::filesystem;
using apptest::kRunTimeoutMs;
using apptest::Q;
using apptest::ScriptedDialog;
using apptest::Type;
using apptest::U;
using forge::TarEntry;

const char kPassword[] = "备份密码 Pw1";  // typed into the password box
const char kQuestion[] = "检测到应用分身数据，是否解压？";
const char kClosingNote[] = "正在停止，停止后窗口将自动关闭。";
const char kCloseQuestion[] = "正在解压，是否停止并关闭窗口？";

QString CountMessage(int files) {
  return U("导出完毕，共导出") + QString::number(files) + U("个文件！\r\n");
}
QString PasswordMessage() { return U("备份密码错误，解压终止！\r\n"); }
QString StoppedMessage(int files) {
  return U("已停止，共导出") + QString::number(files) + U("个文件！\r\n");
}

// The password as the handler gets it from the box: in the ANSI code page.
std::string AnsiPassword() { return AnsiFromUtf8(kPassword); }

using Files = std::map<std::string, std::string>;  // relative path -> contents

QPlainTextEdit* LogBox(const ScriptedDialog& dlg) { return dlg.findChild<QPlainTextEdit*>("log"); }

// The core's diagnostics of a run go to standard output; kept out of the test's output.
class QuietStdout {
 public:
  QuietStdout() { ::testing::internal::CaptureStdout(); }
  ~QuietStdout() { ::testing::internal::GetCapturedStdout(); }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;
};

// What the user reads in the log box.
QString Shown(const QString& logText) {
  QString shown = logText;
  return shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Picks the entry in the app-type list with the keyboard, as the user would.
void Pick(QComboBox* list, const QString& entry) {
  const int index = list->findText(entry);
  ASSERT_GE(index, 0) << entry.toStdString();
  QTest::keyClick(list, Qt::Key_Home);
  for (int i = 0; i < index; ++i) QTest::keyClick(list, Qt::Key_Down);
  ASSERT_EQ(list->currentText(), entry);
}

// Fills in the dialog and presses the extract button.
void StartRun(ScriptedDialog& dlg, const fs::path& backup, const QString& appType,
              const QString& password, const fs::path& out) {
  Type(dlg.BackupBox(), Q(backup));
  ASSERT_NE(dlg.CurrentHandler(), nullptr) << dlg.messages.join('|').toStdString();
  Pick(dlg.AppType(), appType);
  Type(dlg.PasswordBox(), password);
  Type(dlg.OutputBox(), Q(out));
  QTest::mouseClick(dlg.ExtractButton(), Qt::LeftButton);
  ASSERT_TRUE(dlg.messages.isEmpty()) << dlg.messages.join('|').toStdString();
}

forge::ClassicFile TarFile(std::vector<TarEntry> entries, std::string name = "") {
  forge::ClassicFile f;
  f.name = std::move(name);
  f.payload = forge::ClassicPayload::Tar(std::move(entries));
  return f;
}

forge::NextModule NextApp(const std::string& name, std::optional<int> appIndex, int files) {
  forge::NextModule m;
  m.moduleName = name;
  m.appIndex = appIndex;
  for (int i = 0; i < files; ++i) {
    forge::NextListedFile f;
    f.fileName = "f" + std::to_string(i);
    f.path = "data/file" + std::to_string(i) + ".txt";
    f.data = "instance " + std::to_string(appIndex.value_or(0)) + " file " + std::to_string(i);
    m.files.push_back(std::move(f));
  }
  return m;
}

// The files a NEXT module writes below the output folder; the copy of its list is not counted.
Files NextFiles(const forge::NextModule& m) {
  const std::string folder = forge::NextModuleTableName(m);
  Files files{{folder + "/manage.json", ""}};
  for (const auto& f : m.files) files[folder + "/" + f.path] = f.data;
  return files;
}

// Only the paths of the list copies: their contents are the decrypted list, not the test's.
Files WithoutListContents(Files files) {
  for (auto& [path, data] : files) {
    if (fs::path(path).filename() == "manage.json") data.clear();
  }
  return files;
}

// The texts follow GBK, as on a Chinese system: the password reaches the key derivation in GBK
// bytes and every message makes the round trip through GBK.
class DialogExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override { PinAnsiCodePage("GBK"); }
  void TearDown() override { PinAnsiCodePage(""); }
};

// A classic backup: WeChat with its twin app, an app in a folder of parts, an app whose data is
// an APK data container.
forge::ClassicBackup ClassicApps(const std::string& password) {
  forge::ClassicBackup backup;
  backup.keys.password = password;
  backup.modules.push_back({"com.tencent.mm", forge::ClassicLayout::Tar,
                            {TarFile({TarEntry::File("MicroMsg/a.txt", "main A"),
                                      TarEntry::File("MicroMsg/b.txt", "main B")})}});
  backup.modules.push_back({"com.tencent.mm", forge::ClassicLayout::TwinTar,
                            {TarFile({TarEntry::File("MicroMsg/twin.txt", "twin")})}});
  backup.modules.push_back(
      {"com.example.parts", forge::ClassicLayout::Parts,
       {TarFile({TarEntry::File("p/one.txt", "1")}, "part.1.tar"),
        TarFile({TarEntry::File("p/two.txt", "2"), TarEntry::Generated("p/big.bin", 3 << 20, 7)},
                "part.2.tar")}});
  forge::ClassicFile container;
  container.payload = forge::ClassicPayload::Apk(
      {{{1, "base.apk"}, {2, "lib/arm64/libn.so"}},
       {{1, "APK ", {}}, {1, "bytes", {}}, {2, "library", {}}}});
  backup.modules.push_back({"com.example.notes", forge::ClassicLayout::Db, {container}});
  return backup;
}

TEST_F(DialogExtractionTest, ClassicBackupFromTheControlsToTheDisk) {
  forge::TempDir tmp;
  const fs::path backup = tmp / "backup";
  forge::WriteClassicBackup(backup, ClassicApps(AnsiPassword()));
  const std::string big = forge::PatternBytes(7, 0, 3 << 20);

  struct Case {
    const char* what;
    const char* appType;
    const char* password;
    QString message;
    // Below the output folder: a single-file module lands in a folder named after it inside
    // its branch folder, the parts of a folder module straight in the branch folder.
    Files files;
  };
  const std::vector<Case> cases = {
      {"WeChat", "com.tencent.mm", kPassword, CountMessage(2),
       {{"com.tencent.mm/com.tencent.mm/MicroMsg/a.txt", "main A"},
        {"com.tencent.mm/com.tencent.mm/MicroMsg/b.txt", "main B"}}},
      {"WeChat's twin app", "com.tencent.mm_分身", kPassword, CountMessage(1),
       {{"com.tencent.mm_clone/com.tencent.mm/MicroMsg/twin.txt", "twin"}}},
      {"folder of parts", "com.example.parts", kPassword, CountMessage(3),
       {{"com.example.parts/p/one.txt", "1"},
        {"com.example.parts/p/two.txt", "2"},
        {"com.example.parts/p/big.bin", big}}},
      {"APK data container", "com.example.notes", kPassword, CountMessage(2),
       {{"com.example.notes/com.example.notes/base.apk", "APK bytes"},
        {"com.example.notes/com.example.notes/lib/arm64/libn.so", "library"}}},
      {"wrong password", "com.tencent.mm", "备份密码 Pw2", PasswordMessage(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = tmp / "out" / "new folder";  // made by the extract command
    fs::remove_all(tmp / "out");
    ScriptedDialog dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    {
      QuietStdout quiet;
      ASSERT_NO_FATAL_FAILURE(StartRun(dlg, backup, U(c.appType), U(c.password), out));
      EXPECT_FALSE(dlg.ExtractButton()->isEnabled());
      ASSERT_TRUE(dlg.WaitForRunEnd());
    }

    EXPECT_EQ(dlg.LogText(), c.message);
    EXPECT_EQ(LogBox(dlg)->toPlainText(), Shown(c.message));
    EXPECT_TRUE(dlg.questions.isEmpty());
    EXPECT_TRUE(dlg.messages.isEmpty()) << dlg.messages.join('|').toStdString();
    EXPECT_EQ(forge::FilesUnder(out), c.files);
  }
}

// A file that could not be written is said in the log before the count message: how many, and
// the first with its reason; the other files are written.
TEST_F(DialogExtractionTest, FilesNotWrittenAreSaidBeforeTheCount) {
  forge::TempDir tmp;
  const fs::path backup = tmp / "backup";
  forge::WriteClassicBackup(backup, ClassicApps(AnsiPassword()));
  const fs::path out = tmp / "out";
  const fs::path files = out / "com.tencent.mm" / "com.tencent.mm" / "MicroMsg";
  fs::create_directories(files / "a.txt");  // a folder where a file is to go
  ScriptedDialog dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  {
    QuietStdout quiet;
    ASSERT_NO_FATAL_FAILURE(StartRun(dlg, backup, U("com.tencent.mm"), U(kPassword), out));
    ASSERT_TRUE(dlg.WaitForRunEnd());
  }
  const QString first =
      U("有1个文件未能写入，第一个：com.tencent.mm/com.tencent.mm/MicroMsg/a.txt（");
  EXPECT_TRUE(dlg.LogText().startsWith(first)) << dlg.LogText().toStdString();
  EXPECT_TRUE(dlg.LogText().endsWith(U("）\r\n") + CountMessage(1))) << dlg.LogText().toStdString();
  EXPECT_TRUE(dlg.messages.isEmpty());
  EXPECT_EQ(forge::FilesUnder(out),
            (Files{{"com.tencent.mm/com.tencent.mm/MicroMsg/b.txt", "main B"}}));
}

// Files written under another name, their path taken by a different entry of the same archive,
// are said the same way; they are written and counted.
TEST_F(DialogExtractionTest, FilesRenamedAreSaidBeforeTheCount) {
  forge::TempDir tmp;
  const fs::path backup = tmp / "backup";
  forge::ClassicBackup apps;
  apps.keys.password = AnsiPassword();
  apps.modules.push_back({"com.tencent.mm", forge::ClassicLayout::Tar,
                          {TarFile({TarEntry::File("q?", "1"), TarEntry::File("q*", "2"),
                                    TarEntry::File("q|", "3")})}});
  forge::WriteClassicBackup(backup, apps);
  const fs::path out = tmp / "out";
  ScriptedDialog dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  {
    QuietStdout quiet;
    ASSERT_NO_FATAL_FAILURE(StartRun(dlg, backup, U("com.tencent.mm"), U(kPassword), out));
    ASSERT_TRUE(dlg.WaitForRunEnd());
  }
  EXPECT_EQ(dlg.LogText(), U("有2个文件改名写入，第一个：com.tencent.mm/com.tencent.mm/q_~2（its "
                             "path was taken(q_)）\r\n") +
                               CountMessage(3));
  EXPECT_TRUE(dlg.messages.isEmpty());
  const std::string m = "com.tencent.mm/com.tencent.mm/";
  EXPECT_EQ(forge::FilesUnder(out), (Files{{m + "q_", "1"}, {m + "q_~2", "2"}, {m + "q_~3", "3"}}));
}

struct NextCase {
  const char* what;
  std::vector<forge::NextModule> modules;
  const char* password;
  std::vector<bool> answers;  // to the twin question, in order
  int questions;
  QString message;
  std::vector<size_t> written;  // indexes of the modules whose files must be on disk
};

TEST_F(DialogExtractionTest, NextBackupWithTwinInstances) {
  const std::string p = "com.example.next";
  const std::vector<forge::NextModule> withTwins = {NextApp(p, {}, 2), NextApp(p, 1, 1),
                                                    NextApp(p, 3, 3)};
  const std::vector<NextCase> cases = {
      {"yes: all instances, asked once", withTwins, kPassword, {true, true}, 1, CountMessage(6),
       {0, 1, 2}},
      {"no: the main module only", withTwins, kPassword, {false, true}, 1, CountMessage(2), {0}},
      {"no instances: no question", {NextApp(p, {}, 2)}, kPassword, {}, 0, CountMessage(2), {0}},
      {"wrong password: refused before the question", withTwins, "备份密码 Pw2", {}, 0,
       PasswordMessage(), {}},
  };
  for (const NextCase& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    forge::NextBackupPlan plan;
    plan.keys.password = AnsiPassword();
    plan.modules = c.modules;
    forge::WriteNextBackup(tmp / "backup", plan);

    ScriptedDialog dlg;
    dlg.yesNoAnswers.assign(c.answers.begin(), c.answers.end());
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    {
      QuietStdout quiet;
      ASSERT_NO_FATAL_FAILURE(
          StartRun(dlg, tmp / "backup", QString::fromStdString(p), U(c.password), tmp / "out"));
      ASSERT_TRUE(dlg.WaitForRunEnd());
    }

    EXPECT_EQ(dlg.LogText(), c.message);
    EXPECT_EQ(LogBox(dlg)->toPlainText(), Shown(c.message));
    EXPECT_EQ(dlg.questions, QStringList(c.questions, U(kQuestion)));
    EXPECT_TRUE(dlg.messages.isEmpty()) << dlg.messages.join('|').toStdString();
    Files expected;
    for (size_t i : c.written) expected.merge(NextFiles(c.modules[i]));
    Files written = WithoutListContents(forge::FilesUnder(tmp / "out"));
    if (c.written.empty()) {
      // A wrong password leaves at most the copy of the list that did not decrypt.
      std::erase_if(written,
                    [](const auto& f) { return fs::path(f.first).filename() == "manage.json"; });
    }
    EXPECT_EQ(written, expected);
  }
}

// Counts the times the stop button became usable: once for every run the dialog starts.
class RunStarts : public QObject {
 public:
  explicit RunStarts(ScriptedDialog& dlg) : m_stop(dlg.findChild<QPushButton*>("stop")) {
    m_stop->installEventFilter(this);
  }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange && m_stop->isEnabled()) ++count;
    return false;
  }

 private:
  QPushButton* m_stop;
};

// The PBKDF2 runs of the password trial alone, on a handler of its own.
uint64_t TrialRuns(const fs::path& backup, const char* password, const std::string& module) {
  HuaweiBackupHandler handler(FPath::FromAnsi(backup.string()));
  handler.m_password = AnsiFromUtf8(password);
  const uint64_t before = Pbkdf2RunCount();
  CheckPasswordBeforeRun(handler, module, false);
  return Pbkdf2RunCount() - before;
}

// The password is tried when the button is pressed, off the window's thread: a wrong one ends the
// start with the run's own message, no folder made and no run started. A backup that carries no
// check leaves the finding to the run, as it always did.
TEST_F(DialogExtractionTest, ThePasswordIsTriedBeforeAnythingIsMade) {
  enum class Backup { kClassic, kClassicWithoutCheck, kNext };
  struct Case {
    const char* what;
    Backup backup;
    const char* password;
    QString message;
    bool runs;  // a run starts, and with it the output folder
  };
  const std::vector<Case> cases = {
      {"classic, wrong", Backup::kClassic, "备份密码 Pw2", PasswordMessage(), false},
      {"classic, right", Backup::kClassic, kPassword, CountMessage(1), true},
      {"NEXT, wrong", Backup::kNext, "备份密码 Pw2", PasswordMessage(), false},
      {"NEXT, right", Backup::kNext, kPassword, CountMessage(2), true},
      {"no check, wrong: the run finds out", Backup::kClassicWithoutCheck, "备份密码 Pw2",
       PasswordMessage(), true},
      {"no check, right", Backup::kClassicWithoutCheck, kPassword, CountMessage(1), true},
  };
  const std::string module = "com.example.app";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    const fs::path backup = tmp / "backup";
    const fs::path out = tmp / "out" / "new folder";
    Files files;
    if (c.backup == Backup::kNext) {
      forge::NextBackupPlan plan;
      plan.keys.password = AnsiPassword();
      plan.modules = {NextApp(module, {}, 2)};
      forge::WriteNextBackup(backup, plan);
      files = NextFiles(plan.modules.front());
    } else {
      forge::ClassicBackup plan;
      plan.keys.password = AnsiPassword();
      if (c.backup == Backup::kClassicWithoutCheck) {
        plan.keys.keyCase = forge::ClassicKeyCase::B;
        plan.keys.withCheckMsg = false;
      }
      plan.modules.push_back(
          {module, forge::ClassicLayout::Tar, {TarFile({TarEntry::File("a.txt", "alpha")})}});
      forge::WriteClassicBackup(backup, plan);
      files = {{module + "/" + module + "/a.txt", "alpha"}};
    }
    const bool checked = c.backup != Backup::kClassicWithoutCheck;
    const uint64_t trialRuns = TrialRuns(backup, c.password, module);
    EXPECT_EQ(trialRuns > 0, checked);

    ScriptedDialog dlg;
    RunStarts starts(dlg);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    uint64_t runs = 0;
    {
      QuietStdout quiet;
      Type(dlg.BackupBox(), Q(backup));
      Type(dlg.PasswordBox(), U(c.password));
      Type(dlg.OutputBox(), Q(out));
      runs = Pbkdf2RunCount();
      QTest::mouseClick(dlg.ExtractButton(), Qt::LeftButton);
      // Not usable until the trial is back, whatever it finds.
      EXPECT_FALSE(dlg.ExtractButton()->isEnabled());
      ASSERT_TRUE(dlg.WaitForRunEnd());
      runs = Pbkdf2RunCount() - runs;
    }

    EXPECT_EQ(dlg.LogText(), c.message);
    EXPECT_EQ(LogBox(dlg)->toPlainText(), Shown(c.message));
    EXPECT_TRUE(dlg.messages.isEmpty()) << dlg.messages.join('|').toStdString();
    EXPECT_EQ(starts.count, c.runs ? 1 : 0);
    EXPECT_EQ(fs::exists(out), c.runs);
    const bool right = c.message != PasswordMessage();
    EXPECT_EQ(WithoutListContents(forge::FilesUnder(out)),
              right ? WithoutListContents(files) : Files());
    // The run takes the stretch and key the trial found: no password is stretched twice.
    if (checked) {
      EXPECT_EQ(runs, trialRuns);
    }
    if (!c.runs) {
      EXPECT_TRUE(dlg.CurrentHandler()->m_password.empty());
    }
  }
}

// The NEXT backup the hold tests run on: a module with one twin instance.
struct HeldRun {
  forge::TempDir tmp;
  std::vector<forge::NextModule> modules{NextApp("com.example.next", {}, 2),
                                         NextApp("com.example.next", 1, 2)};
  HeldRun() {
    forge::NextBackupPlan plan;
    plan.keys.password = AnsiPassword();
    plan.modules = modules;
    forge::WriteNextBackup(tmp / "held", plan);
  }
  Files AllFiles() const {
    Files files = NextFiles(modules[0]);
    files.merge(NextFiles(modules[1]));
    return files;
  }
};

TEST_F(DialogExtractionTest, AnotherBackupNamedDuringARun) {
  HeldRun held;
  forge::ClassicBackup other;
  other.keys.password = AnsiPassword();
  other.modules.push_back({"com.example.other", forge::ClassicLayout::Tar,
                           {TarFile({TarEntry::File("o.txt", "other")})}});
  const fs::path otherDir = held.tmp / "other";
  forge::WriteClassicBackup(otherDir, other);

  ScriptedDialog dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  std::weak_ptr<HuaweiBackupHandler> running;
  dlg.yesNoAnswers = {true};
  dlg.whileAsked = [&] {
    running = dlg.CurrentHandler();
    // The worker waits for the answer; name the other backup meanwhile.
    Type(dlg.BackupBox(), Q(otherDir));
    EXPECT_EQ(dlg.Entries(), QStringList{"com.example.other"});
    ASSERT_NE(dlg.CurrentHandler(), nullptr);
    EXPECT_EQ(dlg.CurrentBackupFolder(), apptest::F(otherDir));
    EXPECT_NE(dlg.CurrentHandler(), running.lock());
    EXPECT_FALSE(running.expired()) << "the run's handler was released under it";
    EXPECT_FALSE(dlg.ExtractButton()->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.RunsInProgress(), 1);
  };

  {
    QuietStdout quiet;
    ASSERT_NO_FATAL_FAILURE(
        StartRun(dlg, held.tmp / "held", "com.example.next", U(kPassword), held.tmp / "out"));
    ASSERT_TRUE(dlg.WaitForRunEnd());
  }

  // The run finished on the backup it started with, and let go of it.
  EXPECT_EQ(dlg.questions, QStringList{U(kQuestion)});
  EXPECT_EQ(dlg.LogText(), CountMessage(4));
  EXPECT_EQ(WithoutListContents(forge::FilesUnder(held.tmp / "out")), held.AllFiles());
  EXPECT_TRUE(running.expired());
  EXPECT_EQ(dlg.Entries(), QStringList{"com.example.other"});

  // The other backup is the one extracted next.
  dlg.whileAsked = nullptr;
  {
    QuietStdout quiet;
    QTest::mouseClick(dlg.ExtractButton(), Qt::LeftButton);
    ASSERT_TRUE(dlg.WaitForRunEnd());
  }
  EXPECT_EQ(dlg.LogText(), CountMessage(1));
  EXPECT_EQ(forge::FilesUnder(held.tmp / "out" / "com.example.other"),
            (Files{{"com.example.other/o.txt", "other"}}));
  EXPECT_TRUE(dlg.messages.isEmpty()) << dlg.messages.join('|').toStdString();
}

TEST_F(DialogExtractionTest, ClosedDuringARunAsksWhetherToStop) {
  struct Case {
    const char* what;
    void (*close)(ScriptedDialog& dlg);
    bool stop;  // the answer to the question
  };
  auto closeButton = [](ScriptedDialog& dlg) { dlg.close(); };
  auto escape = [](ScriptedDialog& dlg) { QTest::keyClick(dlg.BackupBox(), Qt::Key_Escape); };
  const std::vector<Case> cases = {
      {"close button, yes", closeButton, true},
      {"close button, no", closeButton, false},
      {"Escape, yes", escape, true},
      {"Escape, no", escape, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldRun held;
    const fs::path out = held.tmp / "out";
    ScriptedDialog dlg;
    dlg.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

    // What had happened by the time the dialog closed.
    struct AtClose {
      QString log;
      int runs = -1;
      Files files;
    } atClose;
    QObject::connect(&dlg, &QDialog::finished, [&] {
      atClose.log = LogBox(dlg)->toPlainText();
      atClose.runs = dlg.RunsInProgress();
      atClose.files = WithoutListContents(forge::FilesUnder(out));
    });
    QSignalSpy finished(&dlg, &QDialog::finished);

    // The window is closed while the run waits at its twin question: the answer to the close
    // question comes first, then "yes" to the twins.
    dlg.yesNoAnswers = {c.stop, true};
    bool closed = false;
    dlg.whileAsked = [&] {
      if (closed) return;
      closed = true;
      c.close(dlg);
      QCoreApplication::processEvents();
      EXPECT_TRUE(dlg.isVisible());
      EXPECT_EQ(finished.count(), 0);
      if (c.stop) {
        EXPECT_TRUE(LogBox(dlg)->toPlainText().endsWith(U(kClosingNote)))
            << LogBox(dlg)->toPlainText().toStdString();
        // Closing again asks nothing more.
        c.close(dlg);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(LogBox(dlg)->toPlainText().count(U(kClosingNote)), 1);
      }
    };

    {
      QuietStdout quiet;
      ASSERT_NO_FATAL_FAILURE(
          StartRun(dlg, held.tmp / "held", "com.example.next", U(kPassword), out));
      ASSERT_TRUE(dlg.WaitForStart());
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return finished.count() > 0 || dlg.RunsInProgress() == 0; }, kRunTimeoutMs));
    }
    EXPECT_EQ(dlg.questions, (QStringList{U(kQuestion), U(kCloseQuestion)}));

    if (c.stop) {
      // Stopped after the main module: its files stay, the twin instance was never begun.
      ASSERT_EQ(finished.count(), 1);
      EXPECT_EQ(atClose.runs, 0);
      EXPECT_EQ(atClose.log, Shown(StoppedMessage(2)));
      EXPECT_EQ(atClose.files, NextFiles(held.modules[0]));
      EXPECT_FALSE(dlg.isVisible());
      EXPECT_EQ(dlg.result(), QDialog::Rejected);
      QCoreApplication::processEvents();
      EXPECT_EQ(finished.count(), 1);
    } else {
      // The run went on to its end and the window stayed.
      ASSERT_TRUE(dlg.WaitForRunEnd());
      EXPECT_EQ(finished.count(), 0);
      EXPECT_TRUE(dlg.isVisible());
      EXPECT_EQ(dlg.LogText(), CountMessage(4));
      EXPECT_EQ(WithoutListContents(forge::FilesUnder(out)), held.AllFiles());
      // Idle now: closing asks nothing.
      c.close(dlg);
      EXPECT_EQ(finished.count(), 1);
      EXPECT_EQ(dlg.questions.size(), 2);
    }
  }
}

}  // namespace
