#include "core/run_manifest.h"

#include <errno.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/codepage.h"
#include "extract/output_file.h"
#include "platform/output_folder_checks.h"

namespace {

constexpr char kHeader[] = "path,status,check,size,sha256,mtime,atime,module,source,reason";
// The manifest goes to the disk in pieces of this size.
constexpr size_t kPiece = 256 << 10;

// One row, its texts in UTF-8.
struct Row {
  std::string path;
  const char* status = "";
  const char* check = "";
  bool onDisk = false;  // a file: the next fields hold what it is
  uint64_t size = 0;
  std::string sha256;
  bool timesSet = false;
  int64_t accessed = 0, modified = 0;
  const std::string* module = nullptr;
  std::string source;
  std::string reason;
};

std::string Utf8(std::string_view ansi) {
  return WideToMultiByte(CodePage::Utf8, MultiByteToWide(CodePage::Acp, ansi));
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The UTF-8 of the few texts many rows share (module names, stored files), converted once.
class SharedTexts {
 public:
  explicit SharedTexts(const FileManifest& files)
      : m_files(files), m_ansiIsUtf8(AnsiCharset() == "UTF-8") {}
  const std::string& Module(const FString& ansi) {
    auto at = m_modules.find(ansi);
    if (at == m_modules.end()) at = m_modules.emplace(ansi, Utf8(ansi)).first;
    return at->second;
  }
  // The source column: the stored file below the backup folder, then ':' and the entry.
  std::string Source(const FPath& storedFile, const std::string& entry) {
    if (!(storedFile == m_lastStored) || !m_haveLast) {
      m_lastStored = storedFile;
      m_lastText = storedFile.empty() ? std::string() : m_files.BelowBackup(storedFile).ToUtf8();
      m_haveLast = true;
    }
    std::string text;
    text.reserve(m_lastText.size() + 1 + entry.size());
    text = m_lastText;
    if (entry.empty()) return text;
    text += ':';
    // ASCII in a UTF-8 code page is its own UTF-8 (the entry names of most archives).
    if (m_ansiIsUtf8 && IsAscii(entry)) {
      text += entry;
    } else {
      text += Utf8(entry);
    }
    return text;
  }

 private:
  const FileManifest& m_files;
  const bool m_ansiIsUtf8;
  std::unordered_map<std::string, std::string> m_modules;
  FPath m_lastStored;
  std::string m_lastText;
  bool m_haveLast = false;
};

// UTC, ISO 8601 with seconds, into `text`; its length, 0 when the time has no such form.
size_t IsoTime(int64_t seconds, char (&text)[64]) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm utc;
  if (gmtime_r(&t, &utc) == nullptr) return 0;
  const long long year = static_cast<long long>(utc.tm_year) + 1900;
  if (year < 0 || year > 9999) {
    const int n = std::snprintf(text, sizeof(text), "%04lld-%02d-%02dT%02d:%02d:%02dZ", year,
                                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof(text) - 1) : 0;
  }
  // The common years, without the cost of a formatted print on every row.
  const auto two = [](char* at, int value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
  };
  two(text, static_cast<int>(year / 100));
  two(text + 2, static_cast<int>(year % 100));
  text[4] = '-';
  two(text + 5, utc.tm_mon + 1);
  text[7] = '-';
  two(text + 8, utc.tm_mday);
  text[10] = 'T';
  two(text + 11, utc.tm_hour);
  text[13] = ':';
  two(text + 14, utc.tm_min);
  text[16] = ':';
  two(text + 17, utc.tm_sec);
  text[19] = 'Z';
  return 20;
}

// One field as RFC 4180 has it: quoted, with its quotes doubled, when it holds a comma, a quote
// or a line break.
void AppendField(std::string& out, std::string_view field) {
  bool plain = true;
  for (const char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendRow(std::string& out, const Row& row) {
  AppendField(out, row.path);
  out += ',';
  AppendField(out, row.status);
  out += ',';
  AppendField(out, row.check);
  out += ',';
  char text[64];
  if (row.onDisk) {
    const auto end = std::to_chars(text, text + sizeof(text), row.size).ptr;
    out.append(text, end);
  }
  out += ',';
  AppendField(out, row.sha256);
  out += ',';
  if (row.onDisk && row.timesSet) {
    out.append(text, IsoTime(row.modified, text));
    out += ',';
    out.append(text, IsoTime(row.accessed, text));
  } else {
    out += ',';
  }
  out += ',';
  if (row.module != nullptr) AppendField(out, *row.module);
  out += ',';
  AppendField(out, row.source);
  out += ',';
  AppendField(out, row.reason);
  out += "\r\n";
}

// A scratch name of the process beside the manifest, of the form the output folder's scratch
// files have (a later run there removes it should this process die before the rename).
std::string ScratchName() {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
    random = static_cast<uint64_t>(::time(nullptr)) ^ (static_cast<uint64_t>(::getpid()) << 32);
  }
  char name[64];
  std::snprintf(name, sizeof(name), ".vantorix-%d-%016" PRIx64 ".tmp", static_cast<int>(::getpid()),
                random);
  return name;
}

}  // namespace

bool ManifestInBackupFolder(const FPath& manifestFile, const FPath& backupDir) {
  return !manifestFile.empty() && !backupDir.empty() &&
         platform::IsSameOrBelow(manifestFile.Native(), backupDir.Native());
}

bool WriteRunManifest(const FPath& manifestFile, const FileManifest& files,
                      const std::vector<ModuleItems>& items, bool stopped, std::string* error) {
  const auto fail = [&](int code) {
    if (error != nullptr) *error = SystemErrorText(code != 0 ? code : EIO);
    return false;
  };
  const FPath name = manifestFile.FileName();
  if (name.empty() || name.Text() == u"." || name.Text() == u"..") return fail(EISDIR);

  SharedTexts texts(files);
  std::vector<Row> rows;
  // Written file -> its row; the keys are the rows' paths in the collector's own form. Only
  // renamed and failed items look for the row of a file.
  std::vector<std::u16string> paths;
  const bool anyLookup = std::any_of(items.begin(), items.end(), [](const ModuleItems& module) {
    return std::any_of(module.items.begin(), module.items.end(), [](const RunItem& item) {
      return item.kind == RunItem::Kind::kRenamed || item.kind == RunItem::Kind::kFailed;
    });
  });
  files.ForEachFile([&](const FileManifest::Written& file, FileCheck check) {
    if (anyLookup) paths.push_back(file.path.Text());
    Row& row = rows.emplace_back();
    row.path = file.path.ToUtf8();
    row.status = check == FileCheck::kDamaged ? "damaged" : "written";
    row.check = FileCheckName(check);
    row.onDisk = true;
    row.size = file.size;
    row.sha256 = file.sha256;
    row.timesSet = file.timesSet;
    row.accessed = file.accessed;
    row.modified = file.modified;
    row.module = &texts.Module(file.module);
    row.source = texts.Source(file.storedFile, file.entry);
  });
  std::unordered_map<std::u16string_view, size_t> byPath;
  if (anyLookup) {
    byPath.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) byPath.emplace(paths[i], i);
  }
  for (const ModuleItems& module : items) {
    for (const RunItem& item : module.items) {
      if (item.kind == RunItem::Kind::kRenamed) {
        // Written under another name: its row says why it stands there.
        const auto written = byPath.find(item.path.Text());
        if (written != byPath.end()) rows[written->second].reason = Utf8(item.reason);
        continue;
      }
      const bool failed = item.kind == RunItem::Kind::kFailed;
      const auto onDisk = failed ? byPath.find(item.path.Text()) : byPath.end();
      Row fresh;
      Row& row = onDisk != byPath.end() ? rows[onDisk->second] : fresh;
      // A failed file that left part of itself on the disk is one row, with what the disk holds.
      if (onDisk != byPath.end()) byPath.erase(onDisk);
      row.status = failed ? "failed" : "passed-over";
      if (&row == &fresh) {
        row.path = item.path.ToUtf8();
        row.check = FileCheckName(files.CheckOf(item.moduleFile));
        row.module = &texts.Module(module.module);
        row.source = texts.Source(item.moduleFile, item.entry);
      }
      row.reason = Utf8(item.linkTarget.empty() ? item.reason : item.linkTarget);
      if (&row == &fresh) rows.push_back(std::move(fresh));
    }
  }
  // Sorted by path; rows of one path stay in the order they came.
  std::vector<uint32_t> order(rows.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&rows](uint32_t a, uint32_t b) { return rows[a].path < rows[b].path; });
  if (stopped) {
    Row& last = rows.emplace_back();
    last.status = "stopped";
    last.reason = "the run was stopped before its end: the rows above are all it did";
    order.push_back(static_cast<uint32_t>(rows.size() - 1));
  }

  const std::string scratch = ScratchName();
  OutputFile out;
  errno = 0;
  if (!out.Open(manifestFile.Parent(), FPath::FromAnsi(scratch), false)) return fail(errno);
  std::string buffer;
  buffer.reserve(kPiece + 4096);
  buffer += kHeader;
  buffer += "\r\n";
  uint64_t offset = 0;
  const auto flush = [&]() {
    errno = 0;
    if (!out.WriteAt(offset, buffer.data(), buffer.size())) return false;
    offset += buffer.size();
    buffer.clear();
    return true;
  };
  for (const uint32_t index : order) {
    AppendRow(buffer, rows[index]);
    if (buffer.size() >= kPiece && !flush()) {
      const int code = errno;
      out.Discard();
      return fail(code);
    }
  }
  if (!flush()) {
    const int code = errno;
    out.Discard();
    return fail(code);
  }
  errno = 0;
  if (!out.CloseAs(name.ToAnsi())) return fail(errno);
  return true;
}
