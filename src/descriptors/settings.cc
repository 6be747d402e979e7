#include "descriptors/settings.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "descriptors/ini_file.h"

namespace {

// A settings file is a few lines; anything beyond this is not one.
constexpr size_t kMaxSettingsBytes = 1 << 20;

// An environment value, or empty when unset.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The file's first kMaxSettingsBytes bytes; empty when it cannot be read.
std::string ReadSmallFile(const std::filesystem::path& path) {
  struct Close {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<FILE, Close> f(std::fopen(path.c_str(), "rbe"));
  if (!f) return {};
  std::string text;
  char buf[4096];
  while (text.size() < kMaxSettingsBytes) {
    const size_t n = std::fread(buf, 1, sizeof(buf), f.get());
    if (n == 0) break;
    text.append(buf, n);
  }
  if (text.size() > kMaxSettingsBytes) text.resize(kMaxSettingsBytes);
  return text;
}

}  // namespace

std::filesystem::path SettingsFilePath() {
  std::filesystem::path base(Env("XDG_CONFIG_HOME"));
  if (base.empty() || !base.is_absolute()) {
    const std::string home = Env("HOME");
    if (home.empty()) return {};
    base = std::filesystem::path(home) / ".config";
  }
  return base / "vantorix" / "vantorix.ini";
}

FString DefaultDecryptKey() {
  const std::string fromEnv = Env("VANTORIX_DEFAULT_DECRYPT_KEY");
  if (!fromEnv.empty()) return FString(fromEnv);

  const std::filesystem::path path = SettingsFilePath();
  if (!path.empty()) {
    IniFile ini;
    ini.Parse(ReadSmallFile(path));
    FString fromFile = ini.GetString("settings", "DefaultDecryptKey");
    if (!fromFile.empty()) return fromFile;
  }
  return FString(kDefaultDecryptKey);
}
