// The dialog's "生成清单" box, with the real worker on a forge-made backup: checked, a single run
// and a whole run ("全部应用") leave vantorix-manifest.csv in the output folder, one row for each
// file on disk with its digest; unchecked, they leave none.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "forge/classic_backup.h"
#include "forge/forge_crypto.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"
#include "platform/folder_lock.h"
#include "scripted_dialog.h"

namespace {

namespace fs = std::filesystem;
using apptest::Q;
using apptest::ScriptedDialog;
using apptest::U;
using forge::TarEntry;

constexpr char kPassword[] = "manifest-dialog-pw";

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

void WriteBackup(const fs::path& dir) {
  forge::ClassicBackup backup;
  backup.keys.password = kPassword;
  backup.modules.push_back({"com.tencent.mm", forge::ClassicLayout::Tar,
                            {TarFile({TarEntry::File("MicroMsg/a.txt", "main A"),
                                      TarEntry::Generated("MicroMsg/big.bin", 2 << 20, 1)})}});
  backup.modules.push_back(
      {"com.example.parts", forge::ClassicLayout::Parts,
       {TarFile({TarEntry::File("p/one.txt", "1")}, "part.1.tar"),
        TarFile({TarEntry::File("p/two.txt", "2")}, "part.2.tar")}});
  forge::WriteClassicBackup(dir, backup);
}

std::string Sha256Of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return forge::Sha256Hex(bytes.str());
}

// The rows of a manifest whose fields hold no quotes, comma or line break, by column name.
std::vector<std::map<std::string, std::string>> ReadRows(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    EXPECT_FALSE(line.empty() || line.back() != '\r') << "an RFC 4180 line ends with CR LF";
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    lines.push_back(fields);
  }
  std::vector<std::map<std::string, std::string>> rows;
  if (lines.empty()) return rows;
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), lines[0].size()) << i;
    std::map<std::string, std::string> row;
    for (size_t c = 0; c < lines[0].size() && c < lines[i].size(); ++c) row[lines[0][c]] = lines[i][c];
    rows.push_back(row);
  }
  return rows;
}

TEST(DialogManifest, TheBoxWritesOneRowPerFileOnDisk) {
  struct Case {
    const char* entry;
    bool checked;
    std::set<std::string> modules;  // of the rows
  };
  const Case cases[] = {
      {"com.tencent.mm", true, {"com.tencent.mm"}},
      {"全部应用", true, {"com.tencent.mm", "com.example.parts"}},
      {"com.tencent.mm", false, {}},
      {"全部应用", false, {}},
  };
  forge::TempDir dir;
  WriteBackup(dir / "backup");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.checked ? ", checked" : ", unchecked"));
    const fs::path out = dir / ("out" + std::to_string(n++));
    ScriptedDialog dlg;
    QuietStdout quiet;
    auto* box = dlg.findChild<QCheckBox*>("makeManifest");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisibleTo(&dlg));
    EXPECT_EQ(box->text(), U("生成清单"));
    EXPECT_FALSE(box->isChecked());
    box->setChecked(c.checked);
    dlg.BackupBox()->setText(Q(dir / "backup"));
    ASSERT_NE(dlg.CurrentHandler(), nullptr);
    const int index = dlg.AppType()->findText(U(c.entry));
    ASSERT_GE(index, 0);
    dlg.AppType()->setCurrentIndex(index);
    dlg.PasswordBox()->setText(U(kPassword));
    dlg.OutputBox()->setText(Q(out));
    dlg.ExtractButton()->click();
    ASSERT_TRUE(dlg.WaitForRunEnd());
    ASSERT_TRUE(dlg.messages.isEmpty()) << dlg.messages.join('|').toStdString();

    const fs::path manifest = out / "vantorix-manifest.csv";
    ASSERT_EQ(fs::exists(manifest), c.checked);
    if (!c.checked) continue;
    std::map<std::string, std::string> disk;  // relative path -> digest
    for (const auto& item : fs::recursive_directory_iterator(out)) {
      const std::string rel = fs::relative(item.path(), out).string();
      if (!item.is_regular_file() || rel == ".vantorix.lock" || rel == "vantorix-manifest.csv") {
        continue;
      }
      disk[rel] = Sha256Of(item.path());
    }
    std::map<std::string, std::string> listed;
    std::set<std::string> modules;
    for (const auto& row : ReadRows(manifest)) {
      EXPECT_EQ(row.at("status"), "written") << row.at("path");
      EXPECT_TRUE(listed.emplace(row.at("path"), row.at("sha256")).second) << row.at("path");
      modules.insert(row.at("module"));
    }
    EXPECT_EQ(listed, disk);
    EXPECT_EQ(modules, c.modules);
    EXPECT_GE(disk.size(), 2u);
  }
}

std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A run that waits at the twin question holds its output folder; another run waiting for the
// folder meanwhile gets it only with the manifest complete, as the single run's manifest is
// written before the folder is let go.
TEST(DialogManifest, WrittenBeforeTheFolderIsLetGo) {
  forge::TempDir dir;
  forge::NextBackupPlan plan;
  plan.keys.password = kPassword;
  for (std::optional<int> index : {std::optional<int>(), std::optional<int>(1)}) {
    forge::NextModule m;
    m.moduleName = "com.example.next";
    m.appIndex = index;
    forge::NextListedFile f;
    f.fileName = "f0";
    f.path = "data/a.txt";
    f.data = "instance " + std::to_string(index.value_or(0));
    m.files.push_back(f);
    plan.modules.push_back(m);
  }
  forge::WriteNextBackup(dir / "backup", plan);
  const fs::path out = dir / "out";
  const fs::path manifest = out / "vantorix-manifest.csv";

  ScriptedDialog dlg;
  dlg.findChild<QCheckBox*>("makeManifest")->setChecked(true);
  dlg.BackupBox()->setText(Q(dir / "backup"));
  ASSERT_NE(dlg.CurrentHandler(), nullptr);
  dlg.PasswordBox()->setText(U(kPassword));
  dlg.OutputBox()->setText(Q(out));
  dlg.yesNoAnswers = {true};

  std::promise<void> waiting;
  std::future<void> waited = waiting.get_future();
  std::thread other;
  platform::FolderLock::Result taken = platform::FolderLock::Result::kFailed;
  std::string atTaking;
  bool seenAtTaking = false;
  dlg.whileAsked = [&] {
    other = std::thread([&] {
      platform::FolderLock lock;
      taken = lock.Acquire(out, true, [&] { waiting.set_value(); });
      seenAtTaking = fs::exists(manifest);
      atTaking = ReadWhole(manifest);
    });
    // The other run is waiting before the question is answered.
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(apptest::kRunTimeoutMs)),
              std::future_status::ready);
  };
  {
    QuietStdout quiet;
    dlg.ExtractButton()->click();
    ASSERT_TRUE(dlg.WaitForRunEnd());
  }
  ASSERT_TRUE(other.joinable());
  other.join();
  ASSERT_EQ(dlg.questions.size(), 1u);
  ASSERT_EQ(dlg.LogText(), U("导出完毕，共导出2个文件！\r\n"));

  EXPECT_EQ(taken, platform::FolderLock::Result::kLocked);
  EXPECT_TRUE(seenAtTaking);
  EXPECT_EQ(atTaking, ReadWhole(manifest));
  // Complete: a row for each file on disk, the lock file gone with the run.
  std::set<std::string> disk, listed;
  for (const auto& item : fs::recursive_directory_iterator(out)) {
    if (item.is_regular_file() && item.path() != manifest) {
      disk.insert(fs::relative(item.path(), out).string());
    }
  }
  for (const auto& row : ReadRows(manifest)) listed.insert(row.at("path"));
  EXPECT_EQ(listed, disk);
  EXPECT_EQ(disk.count("com.example.next_1/data/a.txt"), 1u);
}

}  // namespace
