#include "descriptors/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

// Sets (or with nullopt unsets) an environment variable and restores it at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

constexpr char kBuiltIn[] = "kP7w!zQm2$vL9nTb%4xRc8&yHd5^jFs6";

TEST(DefaultDecryptKey, SourcesInOrder) {
  enum class Where { kXdg, kHome, kNone };
  struct Case {
    const char* what;
    Where file;        // where the settings file is written
    bool xdgRelative;  // XDG_CONFIG_HOME holds a relative path
    std::string text;  // the file's content
    std::optional<std::string> env;
    std::string expected;
  } cases[] = {
      {"nothing set", Where::kNone, false, "", std::nullopt, kBuiltIn},
      {"file under XDG_CONFIG_HOME", Where::kXdg, false,
       "[settings]\nDefaultDecryptKey = from$file#1\n", std::nullopt, "from$file#1"},
      {"file under ~/.config", Where::kHome, false,
       "\xEF\xBB\xBF[settings]\r\nDefaultDecryptKey=homeKey\r\n", std::nullopt, "homeKey"},
      {"relative XDG_CONFIG_HOME falls back to ~/.config", Where::kHome, true,
       "[settings]\nDefaultDecryptKey=homeKey\n", std::nullopt, "homeKey"},
      {"environment overrides the file", Where::kXdg, false,
       "[settings]\nDefaultDecryptKey=fromFile\n", "fromEnv", "fromEnv"},
      {"empty environment value counts as unset", Where::kXdg, false,
       "[settings]\nDefaultDecryptKey=fromFile\n", "", "fromFile"},
      {"key in another section", Where::kXdg, false, "[other]\nDefaultDecryptKey=x\n", std::nullopt,
       kBuiltIn},
      {"key name is case-sensitive", Where::kXdg, false, "[settings]\ndefaultdecryptkey=x\n",
       std::nullopt, kBuiltIn},
      {"empty value in the file", Where::kXdg, false, "[settings]\nDefaultDecryptKey=\n",
       std::nullopt, kBuiltIn},
  };
  for (const Case& c : cases) {
    forge::TempDir home;
    forge::TempDir xdg;
    ScopedEnv homeEnv("HOME", home.path().string());
    // With the file under ~/.config, XDG_CONFIG_HOME is unset or relative.
    std::optional<std::string> xdgValue = xdg.path().string();
    if (c.xdgRelative) {
      xdgValue = "rel/cfg";
    } else if (c.file == Where::kHome) {
      xdgValue.reset();
    }
    ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdgValue);
    ScopedEnv keyEnv("VANTORIX_DEFAULT_DECRYPT_KEY", c.env);
    if (c.file == Where::kXdg) WriteFile(xdg / "vantorix/vantorix.ini", c.text);
    if (c.file == Where::kHome) WriteFile(home / ".config/vantorix/vantorix.ini", c.text);

    EXPECT_EQ(DefaultDecryptKey(), c.expected) << c.what;
  }
}

TEST(DefaultDecryptKey, FilePathFollowsTheEnvironment) {
  forge::TempDir home;
  ScopedEnv homeEnv("HOME", home.path().string());
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/etc/xdg-test");
    EXPECT_EQ(SettingsFilePath(), "/etc/xdg-test/vantorix/vantorix.ini");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(SettingsFilePath(), home.path() / ".config/vantorix/vantorix.ini");
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv noHome("HOME", std::nullopt);
  EXPECT_TRUE(SettingsFilePath().empty());
  EXPECT_EQ(DefaultDecryptKey(), kBuiltIn);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DialogSettings, FoldersComeBackAsTheyWereSaved) {
  const std::vector<DialogSettings> cases = {
      {"/media/手机备份/HUAWEI P40/backup", "/home/u/解压 结果", true},
      {"  leading and trailing blanks  ", "\ttab\t", false},
      {"\"quoted\" = ;not a comment", "#x", true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backupFolder);
    forge::TempDir xdg;
    ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdg.path().string());
    ASSERT_TRUE(SaveDialogSettings(c));
    const DialogSettings back = LoadDialogSettings();
    EXPECT_EQ(back.backupFolder, c.backupFolder);
    EXPECT_EQ(back.outputFolder, c.outputFolder);
    EXPECT_EQ(back.otgBackup, c.otgBackup);
  }
}

TEST(DialogSettings, SavingKeepsTheRestOfTheFile) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"no file yet", "", "[dialog]\nBackupFolder=\"/b\"\nOutputFolder=\"/o\"\nOtgBackup=1\n"},
      {"the setting, a comment and a file without a final line break",
       "; mine\r\n[settings]\r\nDefaultDecryptKey=k",
       "; mine\r\n[settings]\r\nDefaultDecryptKey=k\n"
       "[dialog]\nBackupFolder=\"/b\"\nOutputFolder=\"/o\"\nOtgBackup=1\n"},
      {"an old dialog section between two others, and a second one",
       "[settings]\nDefaultDecryptKey=k\n[dialog]\nBackupFolder=\"/old\"\nOtgBackup=0\n"
       " [other] \nx=1\n[dialog]\nOutputFolder=/old2\n",
       "[settings]\nDefaultDecryptKey=k\n [other] \nx=1\n"
       "[dialog]\nBackupFolder=\"/b\"\nOutputFolder=\"/o\"\nOtgBackup=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir xdg;
    ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdg.path().string());
    ScopedEnv keyEnv("VANTORIX_DEFAULT_DECRYPT_KEY", std::nullopt);
    const auto file = xdg / "vantorix/vantorix.ini";
    if (!c.before.empty()) WriteFile(file, c.before);
    ASSERT_TRUE(SaveDialogSettings({"/b", "/o", true}));
    EXPECT_EQ(ReadFile(file), c.after);
    if (c.before.find("DefaultDecryptKey") != std::string::npos) {
      EXPECT_EQ(DefaultDecryptKey(), "k");
    }
    // Only the file itself is left in its folder.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
      ++entries;
    }
    EXPECT_EQ(entries, 1u);
  }
}

TEST(DialogSettings, ALineBreakIsNeverStored) {
  forge::TempDir xdg;
  ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdg.path().string());
  ASSERT_TRUE(SaveDialogSettings({"/b\n[settings]\nDefaultDecryptKey=evil", "/o", false}));
  EXPECT_EQ(LoadDialogSettings().backupFolder, "");
  EXPECT_EQ(LoadDialogSettings().outputFolder, "/o");
  ScopedEnv keyEnv("VANTORIX_DEFAULT_DECRYPT_KEY", std::nullopt);
  EXPECT_EQ(DefaultDecryptKey(), kBuiltIn);
}

TEST(DialogSettings, AFileBehindALinkIsWrittenThere) {
  forge::TempDir xdg;
  ScopedEnv xdgEnv("XDG_CONFIG_HOME", (xdg / "cfg").string());
  WriteFile(xdg / "dotfiles/vantorix.ini", "[settings]\nDefaultDecryptKey=k\n");
  std::filesystem::create_directories(xdg / "cfg/vantorix");
  std::filesystem::create_symlink(xdg / "dotfiles/vantorix.ini", xdg / "cfg/vantorix/vantorix.ini");
  ASSERT_TRUE(SaveDialogSettings({"/b", "", false}));
  EXPECT_TRUE(std::filesystem::is_symlink(xdg / "cfg/vantorix/vantorix.ini"));
  EXPECT_EQ(ReadFile(xdg / "dotfiles/vantorix.ini"),
            "[settings]\nDefaultDecryptKey=k\n[dialog]\nBackupFolder=\"/b\"\n"
            "OutputFolder=\"\"\nOtgBackup=0\n");
}

TEST(DialogSettings, NothingIsWrittenWhereTheFileCannotBeRewritten) {
  struct Case {
    const char* what;
    void (*lay)(const std::filesystem::path& xdg);
  } cases[] = {
      {"a folder in the file's place",
       [](const std::filesystem::path& xdg) {
         std::filesystem::create_directories(xdg / "vantorix/vantorix.ini/x");
       }},
      {"a file in the settings folder's place",
       [](const std::filesystem::path& xdg) { WriteFile(xdg / "vantorix", "not a folder"); }},
      {"a file larger than a settings file can be (it would be cut)",
       [](const std::filesystem::path& xdg) {
         WriteFile(xdg / "vantorix/vantorix.ini", "[settings]\n" + std::string(2 << 20, ';'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir xdg;
    ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdg.path().string());
    c.lay(xdg.path());
    const auto before = forge::SnapshotTree(xdg.path());
    EXPECT_FALSE(SaveDialogSettings({"/b", "/o", true}));
    EXPECT_EQ(forge::SnapshotTree(xdg.path()), before);
  }
}

}  // namespace
