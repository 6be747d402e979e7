// The dialog's "生成清单" box, with the real worker on a forge-made backup: checked, a single run
// and a whole run ("全部应用") leave vantorix-manifest.csv in the output folder, one row for each
// file on disk with its digest; unchecked, they leave none.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "forge/classic_backup.h"
#include "forge/temp_dir.h"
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
  const std::string data = bytes.str();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof(two), "%02x", digest[i]);
    hex += two;
  }
  return hex;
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

}  // namespace
