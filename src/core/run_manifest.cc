#include "core/run_manifest.h"

#include <errno.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <utility>

#include "base/codepage.h"
#include "extract/output_file.h"
#include "platform/output_folder_checks.h"

namespace {

constexpr char kHeader[] = "path,status,check,size,sha256,mtime,atime,module,source,reason";
// The manifest goes to the disk in pieces of this size.
constexpr size_t kPiece = 256 << 10;

struct Row {
  std::string path, status, check, size, sha256, mtime, atime, module, source, reason;
};

std::string Utf8(std::string_view ansi) {
  return WideToMultiByte(CodePage::Utf8, MultiByteToWide(CodePage::Acp, ansi));
}

std::string IsoTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm utc;
  if (gmtime_r(&t, &utc) == nullptr) return {};
  char text[64];
  std::snprintf(text, sizeof(text), "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                static_cast<long long>(utc.tm_year) + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::string SourceText(const FileManifest& files, const FPath& storedFile,
                       const std::string& entry) {
  std::string text = storedFile.empty() ? std::string() : files.BelowBackup(storedFile).ToUtf8();
  if (!entry.empty()) text += ":" + Utf8(entry);
  return text;
}

// One field as RFC 4180 has it: quoted, with its quotes doubled, when it holds a comma, a quote
// or a line break.
void AppendField(std::string& out, const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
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
  const std::string* fields[] = {&row.path,   &row.status, &row.check,  &row.size,
                                 &row.sha256, &row.mtime,  &row.atime,  &row.module,
                                 &row.source, &row.reason};
  bool first = true;
  for (const std::string* field : fields) {
    if (!first) out += ',';
    first = false;
    AppendField(out, *field);
  }
  out += "\r\n";
}

Row FileRow(const FileManifest::Written& file) {
  Row row;
  row.path = file.path.ToUtf8();
  row.status = file.check == FileCheck::kDamaged ? "damaged" : "written";
  row.check = FileCheckName(file.check);
  row.size = std::to_string(file.size);
  row.sha256 = file.sha256;
  if (file.timesSet) {
    row.mtime = IsoTime(file.modified);
    row.atime = IsoTime(file.accessed);
  }
  row.module = Utf8(file.module);
  return row;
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

  std::vector<Row> rows;
  std::vector<FileManifest::Written> written = files.Files();
  std::unordered_map<std::u16string, size_t> byPath;  // written file -> its row
  for (const FileManifest::Written& file : written) {
    byPath.emplace(file.path.Text(), rows.size());
    rows.push_back(FileRow(file));
    rows.back().source = SourceText(files, file.storedFile, file.entry);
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
        row.module = Utf8(module.module);
        row.source = SourceText(files, item.moduleFile, item.entry);
      }
      row.reason = Utf8(item.linkTarget.empty() ? item.reason : item.linkTarget);
      if (&row == &fresh) rows.push_back(std::move(fresh));
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.path < b.path; });
  if (stopped) {
    Row last;
    last.status = "stopped";
    last.reason = "the run was stopped before its end: the rows above are all it did";
    rows.push_back(std::move(last));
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
  for (const Row& row : rows) {
    AppendRow(buffer, row);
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
