#include "core/run_manifest.h"

#include <errno.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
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

// A stretch of the rows' shared text.
struct Span {
  size_t at = 0, size = 0;
};

// One row, its texts in UTF-8; the path, digest and source lie in the rows' shared text (one
// buffer for all, rather than three strings made and freed for each of tens of thousands of
// rows).
struct Row {
  Span path;
  const char* status = "";
  const char* check = "";
  bool onDisk = false;  // a file: the next fields hold what it is
  uint64_t size = 0;
  Span sha256;
  bool timesSet = false;
  int64_t accessed = 0, modified = 0;
  const std::string* module = nullptr;
  Span source;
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

// Equal texts, compared as bytes (far faster than a comparison of char16_t one by one).
bool SameText(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// Appends `text` to `out`, answering where it lies there.
Span Put(std::string& out, std::string_view text) {
  const Span span{out.size(), text.size()};
  out += text;
  return span;
}

// A path's UTF-8 appended to `out`; ASCII is its own UTF-8.
Span PutPath(std::string& out, const FPath& path) {
  const std::u16string& text = path.Text();
  const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
  if (!ascii) return Put(out, path.ToUtf8());
  const Span span{out.size(), text.size()};
  out.append(text.begin(), text.end());
  return span;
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
  // The source column appended to `out`: the stored file below the backup folder, then ':'
  // and the entry.
  Span Source(std::string& out, const FPath& storedFile, const std::string& entry) {
    if (!m_haveLast || !SameText(storedFile.Text(), m_lastStored.Text())) {
      m_lastStored = storedFile;
      m_lastText = storedFile.empty() ? std::string() : m_files.BelowBackup(storedFile).ToUtf8();
      m_haveLast = true;
    }
    const size_t at = out.size();
    out += m_lastText;
    if (!entry.empty()) {
      out += ':';
      // ASCII in a UTF-8 code page is its own UTF-8 (the entry names of most archives).
      if (m_ansiIsUtf8 && IsAscii(entry)) {
        out += entry;
      } else {
        out += Utf8(entry);
      }
    }
    return {at, out.size() - at};
  }

 private:
  const FileManifest& m_files;
  const bool m_ansiIsUtf8;
  std::unordered_map<std::string, std::string> m_modules;
  FPath m_lastStored;
  std::string m_lastText;
  bool m_haveLast = false;
};

// The proleptic Gregorian date of a count of days from 1970-01-01 (as gmtime has it).
struct CivilDate {
  int64_t year;
  int month, day;
};
CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  const int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// UTC, ISO 8601 with seconds, into `text`; its length, 0 when the time has no such form.
size_t IsoTime(int64_t seconds, char (&text)[64]) {
  // Years 0-9999 worked out by hand: gmtime takes the time zone's lock on every call.
  constexpr int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr int64_t kEnd = 253402300800;    // 10000-01-01T00:00:00Z
  if (seconds < kFirst || seconds >= kEnd) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm utc;
    if (gmtime_r(&t, &utc) == nullptr) return 0;
    const long long year = static_cast<long long>(utc.tm_year) + 1900;
    const int n = std::snprintf(text, sizeof(text), "%04lld-%02d-%02dT%02d:%02d:%02dZ", year,
                                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof(text) - 1) : 0;
  }
  const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const int64_t second = seconds - days * 86400;
  const CivilDate date = CivilFromDays(days);
  const auto two = [](char* at, int value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
  };
  two(text, static_cast<int>(date.year / 100));
  two(text + 2, static_cast<int>(date.year % 100));
  text[4] = '-';
  two(text + 5, date.month);
  text[7] = '-';
  two(text + 8, date.day);
  text[10] = 'T';
  two(text + 11, static_cast<int>(second / 3600));
  text[13] = ':';
  two(text + 14, static_cast<int>(second / 60 % 60));
  text[16] = ':';
  two(text + 17, static_cast<int>(second % 60));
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

void AppendRow(std::string& out, const Row& row, std::string_view texts) {
  const auto shared = [texts](Span span) { return texts.substr(span.at, span.size); };
  AppendField(out, shared(row.path));
  out += ',';
  // The status, the check and the digest never need quotes.
  out += row.status;
  out += ',';
  out += row.check;
  out += ',';
  char text[64];
  if (row.onDisk) {
    const auto end = std::to_chars(text, text + sizeof(text), row.size).ptr;
    out.append(text, end);
  }
  out += ',';
  out += shared(row.sha256);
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
  AppendField(out, shared(row.source));
  out += ',';
  AppendField(out, row.reason);
  out += "\r\n";
}

// The rows' indices in the order of their paths (byte by byte); rows of one path in the order
// they came. The paths of a run share a long start (the module's folders): they are compared
// from where they first differ, most of the time by eight bytes of that read at once.
std::vector<uint32_t> SortedByPath(const std::vector<Row>& rows, std::string_view texts) {
  const auto pathOf = [&rows, texts](size_t i) {
    return texts.substr(rows[i].path.at, rows[i].path.size);
  };
  size_t common = rows.empty() ? 0 : pathOf(0).size();
  for (size_t i = 1; i < rows.size() && common > 0; ++i) {
    const std::string_view first = pathOf(0), path = pathOf(i);
    const size_t most = std::min(common, path.size());
    size_t same = 0;
    while (same < most && first[same] == path[same]) ++same;
    common = same;
  }
  struct Key {
    uint64_t head;  // the eight bytes after the common start, the first most significant
    uint32_t index;
  };
  std::vector<Key> keys(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string_view rest = pathOf(i).substr(common);
    uint64_t head = 0;
    for (size_t b = 0; b < 8; ++b) {
      head = (head << 8) | (b < rest.size() ? static_cast<unsigned char>(rest[b]) : 0u);
    }
    keys[i] = {head, static_cast<uint32_t>(i)};
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.head != b.head) return a.head < b.head;
    return pathOf(a.index).substr(common) < pathOf(b.index).substr(common);
  });
  std::vector<uint32_t> order(rows.size());
  for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
  return order;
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
  std::string shared;  // the rows' paths, digests and sources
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
    row.path = PutPath(shared, file.path);
    row.status = check == FileCheck::kDamaged ? "damaged" : "written";
    row.check = FileCheckName(check);
    row.onDisk = true;
    row.size = file.size;
    row.sha256 = Put(shared, file.sha256);
    row.timesSet = file.timesSet;
    row.accessed = file.accessed;
    row.modified = file.modified;
    row.module = &texts.Module(file.module);
    row.source = texts.Source(shared, file.storedFile, file.entry);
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
        row.path = PutPath(shared, item.path);
        row.check = FileCheckName(files.CheckOf(item.moduleFile));
        row.module = &texts.Module(module.module);
        row.source = texts.Source(shared, item.moduleFile, item.entry);
      }
      row.reason = Utf8(item.linkTarget.empty() ? item.reason : item.linkTarget);
      if (&row == &fresh) rows.push_back(std::move(fresh));
    }
  }
  // Sorted by path; rows of one path stay in the order they came.
  const std::string_view all = shared;
  std::vector<uint32_t> order = SortedByPath(rows, all);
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
    AppendRow(buffer, rows[index], all);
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
