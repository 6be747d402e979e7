#include "descriptors/settings.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "descriptors/ini_file.h"
#include "platform/write_all.h"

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

constexpr char kDialogSection[] = "dialog";

// A stored folder comes back without the quotes it was written in.
std::string Unquoted(std::string value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string Quoted(const std::string& value) {
  if (value.find_first_of("\r\n") != std::string::npos) return "\"\"";
  return '"' + value + '"';
}

bool IsSectionHeader(std::string_view line) {
  const size_t start = line.find_first_not_of(" \t");
  const size_t end = line.find_last_not_of(" \t\r\n");
  return start != std::string_view::npos && line[start] == '[' && line[end] == ']';
}

bool IsDialogHeader(std::string_view line) {
  const size_t start = line.find_first_not_of(" \t");
  const size_t end = line.find_last_not_of(" \t\r\n");
  return IsSectionHeader(line) &&
         line.substr(start, end - start + 1) == std::string("[") + kDialogSection + "]";
}

// The text without any [dialog] section; every other line as it was.
std::string WithoutDialogSection(std::string_view text) {
  std::string kept;
  bool inDialog = false;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1);
    text.remove_prefix(line.size());
    if (IsSectionHeader(line)) inDialog = IsDialogHeader(line);
    if (!inDialog) kept.append(line);
  }
  if (!kept.empty() && kept.back() != '\n') kept.push_back('\n');
  return kept;
}

// The whole file, to be rewritten: false when it exists but cannot be read whole, since
// writing then would lose the lines it holds.
bool ReadForRewrite(const std::filesystem::path& path, std::string* text) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return !ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxSettingsBytes) return false;
  struct Close {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<FILE, Close> f(std::fopen(path.c_str(), "rbe"));
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f.get())) > 0) text->append(buf, n);
  return !std::ferror(f.get()) && text->size() <= kMaxSettingsBytes;
}

// Writes the file through a new one beside it, renamed over it once complete.
bool ReplaceFile(const std::filesystem::path& path, const std::string& text) {
  std::string pattern = (path.parent_path() / ".vantorix.ini.XXXXXX").string();
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = platform::WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || std::rename(pattern.c_str(), path.c_str()) != 0) {
    unlink(pattern.c_str());
    return false;
  }
  return true;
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

DialogSettings LoadDialogSettings() {
  DialogSettings settings;
  const std::filesystem::path path = SettingsFilePath();
  if (path.empty()) return settings;
  IniFile ini;
  ini.Parse(ReadSmallFile(path));
  settings.backupFolder = Unquoted(ini.GetString(kDialogSection, "BackupFolder"));
  settings.outputFolder = Unquoted(ini.GetString(kDialogSection, "OutputFolder"));
  settings.otgBackup = ini.GetInt(kDialogSection, "OtgBackup") == 1;
  return settings;
}

bool SaveDialogSettings(const DialogSettings& settings) {
  std::filesystem::path path = SettingsFilePath();
  if (path.empty()) return false;
  std::error_code ec;
  // A settings file kept elsewhere behind a link stays there.
  if (std::filesystem::is_symlink(path, ec)) {
    path = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
  }
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return false;

  std::string old;
  if (!ReadForRewrite(path, &old)) return false;
  std::string text = WithoutDialogSection(old);
  text += std::string("[") + kDialogSection + "]\n";
  text += "BackupFolder=" + Quoted(settings.backupFolder) + "\n";
  text += "OutputFolder=" + Quoted(settings.outputFolder) + "\n";
  text += std::string("OtgBackup=") + (settings.otgBackup ? "1" : "0") + "\n";
  return ReplaceFile(path, text);
}
