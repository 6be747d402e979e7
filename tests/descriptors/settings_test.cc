#include "descriptors/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "forge/temp_dir.h"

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

}  // namespace
