#include "core/extraction_worker.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "forge/classic_backup.h"
#include "forge/damage.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;

std::string Ansi(const std::string& utf8) { return AnsiFromUtf8(utf8); }

std::string CountMessage(int n) {
  return Ansi("导出完毕，共导出" + std::to_string(n) + "个文件！\r\n");
}
std::string NotFoundMessage() { return Ansi("备份文件不存在，解压终止！\r\n"); }
std::string PasswordMessage() { return Ansi("备份密码错误，解压终止！\r\n"); }

// The front end of a run, recording every call in order. The meter's speed lines are kept apart:
// whether one comes depends on timing, but none may follow the final message.
class Recorder {
 public:
  ExtractionFrontEnd FrontEnd(std::shared_ptr<HuaweiBackupHandler> current = nullptr,
                              bool otg = false) {
    ExtractionFrontEnd f;
    f.currentHandler = [current] { return current; };
    f.otgBackup = [otg] { return otg; };
    f.setStatusText = [this](const std::string& text) {
      Add(IsSpeedLine(text) ? "speed" : "status:" + text);
    };
    f.enableStart = [this](bool enabled) { Add(enabled ? "enable" : "disable"); };
    f.askYesNo = [this](const std::string& question) {
      Add("ask:" + question);
      return answer;
    };
    return f;
  }

  // The calls after the last speed line, which must be the whole ending of the run.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

  bool answer = false;

 private:
  static bool IsSpeedLine(const std::string& text) {
    return text.rfind(Ansi("开始解压，请耐心等待("), 0) == 0;
  }
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(event));
  }

  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

// The file names and contents only: where below its branch folder a file lands is the
// extraction path's business.
std::multimap<std::string, std::string> NamesAndContents(
    const std::map<std::string, std::string>& files) {
  std::multimap<std::string, std::string> out;
  for (const auto& [path, data] : files) out.emplace(fs::path(path).filename().string(), data);
  return out;
}

ExtractionJob Job(const fs::path& out, const std::string& module, bool twin, bool resource) {
  ExtractionJob job;
  job.outputFolder = out.string();
  job.moduleName = module;
  job.twin = twin;
  job.resource = resource;
  return job;
}

forge::ClassicFile TarFile(std::vector<forge::TarEntry> entries,
                           forge::ClassicStorage storage = forge::ClassicStorage::Encrypted,
                           std::string name = "") {
  forge::ClassicFile f;
  f.name = std::move(name);
  f.payload = forge::ClassicPayload::Tar(std::move(entries));
  f.storage = storage;
  return f;
}

using forge::TarEntry;

// One app with its main and twin data, and a second app without twin data.
forge::ClassicBackup TwoApps() {
  forge::ClassicBackup backup;
  backup.keys.password = "right password";
  backup.modules.push_back(
      {"com.example.app", forge::ClassicLayout::Tar,
       {TarFile({TarEntry::File("files/a.txt", "A"), TarEntry::File("files/b.txt", "BB")})}});
  backup.modules.push_back({"com.example.app", forge::ClassicLayout::TwinTar,
                            {TarFile({TarEntry::File("files/twin.txt", "T")})}});
  backup.modules.push_back({"com.example.res", forge::ClassicLayout::Tar,
                            {TarFile({TarEntry::File("res.txt", "R")})}});
  return backup;
}

TEST(RunExtraction, ClassicBranches) {
  forge::TempDir dir;
  forge::WriteClassicBackup(dir / "backup", TwoApps());

  struct Case {
    const char* what;
    std::string module;
    bool twin, resource;
    std::string message;
    std::string branchFolder;  // where every file must land ("" when none is written)
    std::multimap<std::string, std::string> files;
  };
  const Case cases[] = {
      {"main app", "com.example.app", false, false, CountMessage(2), "com.example.app",
       {{"a.txt", "A"}, {"b.txt", "BB"}}},
      {"twin app", "com.example.app", true, false, CountMessage(1), "com.example.app_clone",
       {{"twin.txt", "T"}}},
      {"resource entry found: located, nothing written", "com.example.res", false, true,
       CountMessage(0), "", {}},
      {"resource entry not found", "com.example.none", false, true, NotFoundMessage(), "", {}},
      {"module without data", "com.example.none", false, false, NotFoundMessage(), "", {}},
      {"twin of an app without twin data", "com.example.res", true, false, NotFoundMessage(),
       "", {}},
      {"twin entry with an empty name", "", true, false, NotFoundMessage(), "", {}},
  };
  for (const Case& c : cases) {
    auto handler = std::shared_ptr<HuaweiBackupHandler>(
        forge::OpenClassicBackup(dir / "backup", "right password"));
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    Recorder recorder;
    ExtractionJob job = Job(out, c.module, c.twin, c.resource);
    job.frontEnd = recorder.FrontEnd();
    job.handler = handler;
    RunExtraction(std::move(job));

    std::vector<std::string> events = recorder.Events();
    EXPECT_EQ(events, (std::vector<std::string>{"status:" + c.message, "enable"})) << c.what;
    const auto files = forge::FilesUnder(out);
    for (const auto& [path, data] : files) {
      EXPECT_EQ(path.rfind(c.branchFolder + "/", 0), 0u) << c.what << ": " << path;
    }
    EXPECT_EQ(NamesAndContents(files), c.files) << c.what;
  }
}

TEST(RunExtraction, WrongPasswordIsNoSuccess) {
  forge::TempDir dir;
  forge::ClassicBackup backup = TwoApps();
  // A folder of parts whose second part is under a key the password does not give: the first
  // part is written, so the run is a success with what it got.
  backup.modules.push_back(
      {"com.example.parts", forge::ClassicLayout::Parts,
       {TarFile({TarEntry::File("p1.txt", "1")}, forge::ClassicStorage::Encrypted, "part.1.tar"),
        TarFile({TarEntry::File("p2.txt", "2")}, forge::ClassicStorage::ForeignKey,
                "part.2.tar")}});
  backup.modules.push_back(
      {"com.example.foreign", forge::ClassicLayout::Tar,
       {TarFile({TarEntry::File("f.txt", "F")}, forge::ClassicStorage::ForeignKey)}});
  forge::WriteClassicBackup(dir / "backup", backup);

  struct Case {
    const char* what;
    std::string module;
    bool twin;
    std::string password;
    std::string message;
  };
  const Case cases[] = {
      {"wrong password", "com.example.app", false, "wrong password", PasswordMessage()},
      {"wrong password on a twin", "com.example.app", true, "wrong password", PasswordMessage()},
      {"no key fits", "com.example.foreign", false, "right password", PasswordMessage()},
      {"one part written, one refused", "com.example.parts", false, "right password",
       CountMessage(1)},
  };
  for (const Case& c : cases) {
    auto handler =
        std::shared_ptr<HuaweiBackupHandler>(forge::OpenClassicBackup(dir / "backup", c.password));
    const fs::path out = dir / "out";
    fs::remove_all(out);
    Recorder recorder;
    ExtractionJob job = Job(out, c.module, c.twin, false);
    job.frontEnd = recorder.FrontEnd();
    job.handler = handler;
    RunExtraction(std::move(job));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"status:" + c.message, "enable"}))
        << c.what;
    if (c.message == PasswordMessage()) {
      EXPECT_TRUE(forge::FilesUnder(out).empty()) << c.what;
    }
  }
}

TEST(RunExtraction, DamagedFilesAndAnOverruledCheckAreNotedBeforeTheCount) {
  const std::string damagedLine =
      Ansi("有1个文件校验失败（内容可能已损坏，仍已导出），第一个：");
  const std::string overruled = Ansi("备份的密码校验值不符，已按试解密结果继续解压。\r\n");
  struct Case {
    const char* what;
    bool damageSecondPart;
    bool damageCheckMsg;
    uint64_t verified, damaged;
  };
  const Case cases[] = {
      {"sound", false, false, 2, 0},
      {"a damaged part", true, false, 1, 1},
      {"a damaged check value", false, true, 2, 0},
  };
  for (const Case& c : cases) {
    forge::TempDir dir;
    forge::ClassicBackup backup;
    backup.keys.password = "right password";
    backup.encryptType = 2;
    backup.modules.push_back(
        {"com.example.parts", forge::ClassicLayout::Parts,
         {TarFile({TarEntry::File("p1.txt", "1")}, forge::ClassicStorage::Encrypted,
                  "part.1.tar"),
          TarFile({TarEntry::File("p2.txt", "2")}, forge::ClassicStorage::Encrypted,
                  "part.2.tar")}});
    forge::WriteClassicBackup(dir / "backup", backup);
    const fs::path part2 = dir / "backup/com.example.parts_appDataTar/part.2.tar";
    if (c.damageSecondPart) forge::FlipStoredByte(part2, -5);
    auto handler = std::shared_ptr<HuaweiBackupHandler>(
        forge::OpenClassicBackup(dir / "backup", "right password"));
    if (c.damageCheckMsg) {
      handler->m_keyInfo.checkMsg = forge::FlipHexByte(handler->m_keyInfo.checkMsg, 0);
    }

    Recorder recorder;
    ExtractionJob job = Job(dir / "out", "com.example.parts", false, false);
    job.frontEnd = recorder.FrontEnd();
    job.handler = handler;
    const ExtractionOutcome outcome = RunExtraction(std::move(job));
    EXPECT_EQ(outcome.kind, ExtractionOutcome::Kind::kCounted) << c.what;
    EXPECT_EQ(outcome.files, 2u) << c.what;
    EXPECT_EQ(outcome.checks.verified, c.verified) << c.what;
    EXPECT_EQ(outcome.checks.damaged, c.damaged) << c.what;
    EXPECT_EQ(outcome.passwordCheckOverruled, c.damageCheckMsg) << c.what;
    std::string notes;
    if (c.damageCheckMsg) notes += overruled;
    if (c.damageSecondPart) notes += damagedLine + part2.string() + "\r\n";
    EXPECT_EQ(recorder.Events(),
              (std::vector<std::string>{"status:" + notes + CountMessage(2), "enable"}))
        << c.what;
  }
}

TEST(RunExtraction, EveryRunStartsWithoutEarlierPasswordFailures) {
  forge::TempDir dir;
  forge::ClassicBackup backup = TwoApps();
  backup.modules.push_back({"com.example.empty", forge::ClassicLayout::Tar, {TarFile({})}});
  forge::WriteClassicBackup(dir / "backup", backup);
  auto handler = std::shared_ptr<HuaweiBackupHandler>(
      forge::OpenClassicBackup(dir / "backup", "wrong password"));
  struct Run {
    const char* password;
    const char* module;
    std::string message;
  };
  // The second run writes nothing either, but no key failed in it.
  const Run runs[] = {
      {"wrong password", "com.example.app", PasswordMessage()},
      {"right password", "com.example.empty", CountMessage(0)},
      {"right password", "com.example.app", CountMessage(2)},
  };
  for (const Run& run : runs) {
    handler->m_password = run.password;
    fs::remove_all(dir / "out");
    Recorder recorder;
    ExtractionJob job = Job(dir / "out", run.module, false, false);
    job.frontEnd = recorder.FrontEnd();
    job.handler = handler;
    RunExtraction(std::move(job));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"status:" + run.message, "enable"}))
        << run.password << " " << run.module;
  }
}

TEST(RunExtraction, TheOtgChoiceReachesTheKeyDerivation) {
  forge::TempDir dir;
  forge::ClassicBackup backup;
  backup.keys.keyCase = forge::ClassicKeyCase::B;
  backup.keys.passwordIterations = 5000;
  backup.keys.password = "pw";
  backup.modules.push_back({"com.example.app", forge::ClassicLayout::Tar,
                            {TarFile({TarEntry::File("a.txt", "A")})}});
  forge::WriteClassicBackup(dir / "backup", backup);

  // The OTG choice allows 10000 iterations only, which this backup was not made with.
  const std::pair<bool, std::string> cases[] = {{false, CountMessage(1)},
                                                {true, PasswordMessage()}};
  for (const auto& [otg, message] : cases) {
    auto handler =
        std::shared_ptr<HuaweiBackupHandler>(forge::OpenClassicBackup(dir / "backup", "pw"));
    handler->m_keyIterations = 5000;  // learnt in an earlier run; the choice replaces it
    fs::remove_all(dir / "out");
    Recorder recorder;
    ExtractionJob job = Job(dir / "out", "com.example.app", false, false);
    job.frontEnd = recorder.FrontEnd(nullptr, otg);
    job.handler = handler;
    RunExtraction(std::move(job));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"status:" + message, "enable"})) << otg;
    EXPECT_EQ(handler->m_iterationChoice, otg ? kOtgKeyIterations : 0);
  }
}

TEST(RunExtraction, UsersFolderAsNamedModuleFolderAsOneComponent) {
  forge::TempDir dir;
  forge::ClassicBackup backup;
  backup.keys.password = "pw";
  backup.modules.push_back({"com.example.app", forge::ClassicLayout::Tar,
                            {TarFile({TarEntry::File("a.txt", "A")})}});
  forge::WriteClassicBackup(dir / "backup", backup);

  auto handler =
      std::shared_ptr<HuaweiBackupHandler>(forge::OpenClassicBackup(dir / "backup", "pw"));
  Recorder recorder;
  ExtractionJob job = Job(dir / "outs" / "out 10:30\\x", "com.example.app", false, false);
  job.frontEnd = recorder.FrontEnd();
  job.handler = handler;
  RunExtraction(std::move(job));
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"status:" + CountMessage(1), "enable"}));
  const auto written = forge::FilesUnder(dir / "outs");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written.begin()->first, "out 10:30\\x/com.example.app/com.example.app/a.txt");
}

// App types typed on a command line take any text. Only a module of the loaded backup reaches
// the locator: anything else ends as not found, and nothing is looked for, read or written,
// even where a file of that name lies beside or inside the backup folder.
TEST(RunExtraction, AppTypesNameModulesOfTheLoadedBackup) {
  forge::TempDir dir;
  forge::ClassicBackup backup;
  backup.keys.password = "pw";
  backup.modules.push_back({"com.example.app", forge::ClassicLayout::Tar,
                            {TarFile({TarEntry::File("a.txt", "A")})}});
  // Stored in plain, so that the bare file name would be enough to unpack it.
  const auto plain = forge::ClassicStorage::Plain;
  backup.modules.push_back(
      {"com.ghost", forge::ClassicLayout::Tar, {TarFile({TarEntry::File("g.txt", "G")}, plain)}});
  forge::WriteClassicBackup(dir / "backup", backup);
  // com.ghost leaves the descriptor; its file stays. A file for "../escape" lies outside.
  forge::ClassicBackup described;
  described.keys = backup.keys;
  described.modules = {backup.modules[0]};
  forge::WriteClassicBackup(dir / "described", described);
  fs::copy_file(dir / "described" / "info.xml", dir / "backup" / "info.xml",
                fs::copy_options::overwrite_existing);
  fs::copy_file(dir / "backup" / "com.ghost.tar", dir / "escape.tar");
  fs::create_directories(dir / "backup" / "a");
  fs::copy_file(dir / "backup" / "com.ghost.tar", dir / "backup" / "a" / "b.tar");

  const struct {
    std::string module;
    bool twin;
  } cases[] = {{"../escape", false}, {"a/b", false}, {"..", false}, {".", false},
               {"x\\y", false},     {"", false},    {"", true},    {"com.ghost", false},
               {std::string("com.example.app\0x", 17), false}};
  for (const auto& c : cases) {
    auto handler =
        std::shared_ptr<HuaweiBackupHandler>(forge::OpenClassicBackup(dir / "backup", "pw"));
    const auto before = forge::FilesUnder(dir.path());
    Recorder recorder;
    ExtractionJob job = Job(dir / "out", c.module, c.twin, false);
    job.frontEnd = recorder.FrontEnd();
    job.handler = handler;
    ::testing::internal::CaptureStdout();
    const ExtractionOutcome outcome = RunExtraction(std::move(job));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.kind, ExtractionOutcome::Kind::kNotFound) << c.module;
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"status:" + NotFoundMessage(), "enable"}))
        << c.module;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.module;
    EXPECT_EQ(forge::FilesUnder(dir.path()), before) << c.module;
  }
}

TEST(RunExtraction, TheJobKeepsItsHandler) {
  forge::TempDir dir;
  forge::WriteClassicBackup(dir / "backup", TwoApps());
  for (bool inJob : {true, false}) {
    auto handler = std::shared_ptr<HuaweiBackupHandler>(
        forge::OpenClassicBackup(dir / "backup", "right password"));
    fs::remove_all(dir / "out");
    Recorder recorder;
    ExtractionJob job = Job(dir / "out", "com.example.app", false, false);
    if (inJob) {
      // The front end has moved on to another backup (none); the run keeps its own handler,
      // the only one left.
      job.frontEnd = recorder.FrontEnd(nullptr);
      job.handler = std::move(handler);
    } else {
      job.frontEnd = recorder.FrontEnd(handler);
    }
    RunExtraction(std::move(job));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"status:" + CountMessage(2), "enable"}))
        << inJob;
  }
}

TEST(RunExtraction, TextsInTheAnsiCodePage) {
  forge::TempDir dir;
  forge::WriteClassicBackup(dir / "backup", TwoApps());
  PinAnsiCodePage("GBK");
  const std::pair<const char*, std::string> cases[] = {
      {"com.example.app",
       "\xb5\xbc\xb3\xf6\xcd\xea\xb1\xcf\xa3\xac\xb9\xb2\xb5\xbc\xb3\xf6\x32\xb8\xf6\xce\xc4\xbc"
       "\xfe\xa3\xa1\r\n"},
      {"com.example.none",
       "\xb1\xb8\xb7\xdd\xce\xc4\xbc\xfe\xb2\xbb\xb4\xe6\xd4\xda\xa3\xac\xbd\xe2\xd1\xb9\xd6\xd5"
       "\xd6\xb9\xa3\xa1\r\n"},
  };
  for (const auto& [module, gbk] : cases) {
    auto handler = std::shared_ptr<HuaweiBackupHandler>(
        forge::OpenClassicBackup(dir / "backup", "right password"));
    fs::remove_all(dir / "out");
    Recorder recorder;
    ExtractionJob job = Job(dir / "out", module, false, false);
    job.frontEnd = recorder.FrontEnd();
    job.handler = handler;
    RunExtraction(std::move(job));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"status:" + gbk, "enable"})) << module;
  }
  PinAnsiCodePage("");
}

forge::NextModule NextApp(std::optional<int> appIndex, int files,
                          std::optional<std::string> list = std::nullopt) {
  forge::NextModule m;
  m.moduleName = "com.example.next";
  m.appIndex = appIndex;
  for (int i = 0; i < files; ++i) {
    forge::NextListedFile f;
    f.fileName = "f" + std::to_string(i);
    f.path = "data/file" + std::to_string(i) + ".txt";
    f.data = "instance " + std::to_string(appIndex.value_or(0)) + " file " + std::to_string(i);
    m.files.push_back(std::move(f));
  }
  m.manageJsonText = std::move(list);
  return m;
}

TEST(RunExtraction, NextModuleAndItsTwinInstances) {
  const std::string question = "ask:" + Ansi("检测到应用分身数据，是否解压？");
  const std::string p = "com.example.next";
  struct Case {
    const char* what;
    std::vector<forge::NextModule> modules;
    std::string password;
    bool twin, resource;
    bool answer;
    std::vector<std::string> events;
    std::set<std::string> folders;  // module folders written below the output folder
  };
  const std::vector<Case> cases = {
      {"instances 1 and 3, yes: all three",
       {NextApp({}, 2), NextApp(1, 1), NextApp(3, 3)}, "Passw0rd", false, false, true,
       {question, "status:" + CountMessage(6), "enable"}, {p, p + "_1", p + "_3"}},
      {"instances 1 and 3, no: the main module only",
       {NextApp({}, 2), NextApp(1, 1), NextApp(3, 3)}, "Passw0rd", false, false, false,
       {question, "status:" + CountMessage(2), "enable"}, {p}},
      {"no instances: no question", {NextApp({}, 2)}, "Passw0rd", false, false, true,
       {"status:" + CountMessage(2), "enable"}, {p}},
      {"wrong password", {NextApp({}, 2)}, "wrong", false, false, true,
       {"status:" + PasswordMessage(), "enable"}, {}},
      {"wrong password: refused before the question", {NextApp({}, 2), NextApp(2, 1)}, "wrong",
       false, false, false, {"status:" + PasswordMessage(), "enable"}, {}},
      {"empty main list, unreadable instance list: the main module decides",
       {NextApp({}, 0), NextApp(1, 1, std::string("not a list"))}, "Passw0rd", false, false,
       true, {question, "status:" + CountMessage(0), "enable"}, {}},
      {"twin entry: NEXT twins are instances, not twin apps", {NextApp({}, 2), NextApp(1, 1)},
       "Passw0rd", true, false, true, {"status:" + NotFoundMessage(), "enable"}, {}},
      {"resource entry: located only", {NextApp({}, 2), NextApp(1, 1)}, "Passw0rd", false, true,
       true, {"status:" + CountMessage(0), "enable"}, {}},
  };
  for (const Case& c : cases) {
    forge::TempDir backupDir, outDir;
    forge::NextBackupPlan plan;
    plan.modules = c.modules;
    forge::WriteNextBackup(backupDir.path(), plan);
    auto handler =
        std::make_shared<HuaweiBackupHandler>(FPath::FromAnsi(backupDir.path().string()));
    ASSERT_TRUE(handler->LoadDescriptor()) << c.what;
    handler->m_password = c.password;

    Recorder recorder;
    recorder.answer = c.answer;
    ExtractionJob job = Job(outDir.path(), p, c.twin, c.resource);
    job.frontEnd = recorder.FrontEnd();
    job.handler = handler;
    RunExtraction(std::move(job));
    EXPECT_EQ(recorder.Events(), c.events) << c.what;
    // A module whose files were written holds them below its own folder; a wrong password
    // leaves at most the unreadable list copy.
    std::set<std::string> written;
    for (const auto& [path, data] : forge::FilesUnder(outDir.path())) {
      if (fs::path(path).filename() == "manage.json") continue;
      written.insert(path.substr(0, path.find('/')));
    }
    EXPECT_EQ(written, c.folders) << c.what;
  }
}

TEST(StartExtraction, RunsOnAThreadOfItsOwnAndReleasesTheJob) {
  forge::TempDir dir;
  forge::WriteClassicBackup(dir / "backup", TwoApps());
  auto handler = std::shared_ptr<HuaweiBackupHandler>(
      forge::OpenClassicBackup(dir / "backup", "right password"));
  Recorder recorder;
  std::thread::id enabledOn;
  // Gone with the last copy of the job's operations, that is when the job is released.
  auto released = std::make_shared<std::promise<void>>();
  std::future<void> done = released->get_future();
  std::shared_ptr<void> token(nullptr, [released](void*) { released->set_value(); });
  ExtractionJob job = Job(dir / "out", "com.example.app", false, false);
  job.frontEnd = recorder.FrontEnd();
  job.frontEnd.enableStart = [token, &enabledOn](bool) { enabledOn = std::this_thread::get_id(); };
  token.reset();
  job.handler = std::move(handler);
  std::string error;
  ASSERT_TRUE(StartExtraction(std::move(job), &error));
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(enabledOn, std::thread::id());
  EXPECT_NE(enabledOn, std::this_thread::get_id());
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"status:" + CountMessage(2)}));
  EXPECT_EQ(error, "");
}

// Without address space for a thread's stack no thread can start: the start control comes back
// and the caller gets a message. Runs in a child process, whose limits the test may change.
TEST(StartExtractionDeathTest, ThreadThatCannotStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Recorder recorder;
        bool enabled = false;
        ExtractionJob job = Job("/nonexistent", "com.example.app", false, false);
        job.frontEnd = recorder.FrontEnd();
        job.frontEnd.enableStart = [&](bool e) { enabled = e; };
        std::string error;
        // The stack of a new thread alone is larger than what is left.
        std::ifstream status("/proc/self/status");
        long vmSizeKb = 0;
        for (std::string line; std::getline(status, line);) {
          if (line.rfind("VmSize:", 0) == 0) vmSizeKb = std::stol(line.substr(7));
        }
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(vmSizeKb + 4096) * 1024;
        setrlimit(RLIMIT_AS, &limit);
        const bool started = StartExtraction(std::move(job), &error);
        std::exit(!started && enabled && error.find(Ansi("无法启动解压线程！")) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
