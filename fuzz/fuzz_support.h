// Helpers shared by the fuzz harnesses: a failed invariant that libFuzzer sees as a crash, a
// scratch backup folder rewritten for every input, and the path checks on what the locator
// answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/codepage.h"
#include "base/fpath.h"
#include "base/fstring.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

// Aborts with the failed condition; libFuzzer stores the input as a crash artefact.
#define FUZZ_CHECK(cond, ...)                                                   \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "invariant failed at %s:%d: %s\n", __FILE__, __LINE__, \
                   #cond);                                                      \
      std::fprintf(stderr, "  " __VA_ARGS__);                                   \
      std::fprintf(stderr, "\n");                                               \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

namespace fuzz {

namespace fs = std::filesystem;

inline FPath ToFPath(const fs::path& p) { return FPath::FromAnsi(p.string()); }

// Printable for diagnostics: bytes outside printable ASCII as \xNN.
inline std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// The ANSI code page for one input: GBK, as on the phones' home systems, when the input's
// FNV-1a hash is odd, the locale's own otherwise. Picked from the input so that a stored
// artefact replays under the code page it failed with.
inline void PickAnsiCodePage(const uint8_t* data, size_t size) {
  PinAnsiCodePage((Fnv1a64(data, size) & 1) ? "GBK" : "");
}

// A temporary folder holding the backup folder `backup/` and, beside it, a bait layout: files
// that a module name climbing out of the backup folder would make the locator find.
class ScratchBackup {
 public:
  ScratchBackup() : m_backup(m_root.path() / "backup") {
    for (const char* bait : {"bait.tar", "bait.db", "bait#TwinApp.tar", "bait#TwinApp.db",
                             "manage.json", "files/bait/manage.json", "bait_appDataTar/part.0",
                             "bait_appDataTar/inner_main/part.0",
                             "bait_appDataTar/inner_twin/part.0"}) {
      forge::WriteDescriptorFile(m_root.path() / bait, "bait");
    }
  }

  // Empties the backup folder and writes `name` in it with the input's bytes.
  void Reset(const std::string& name, const uint8_t* data, size_t size) {
    std::error_code ec;
    fs::remove_all(m_backup, ec);
    forge::WriteDescriptorFile(m_backup / name,
                               std::string_view(reinterpret_cast<const char*>(data), size));
  }

  const fs::path& Backup() const { return m_backup; }
  FPath BackupFPath() const { return ToFPath(m_backup); }

 private:
  forge::TempDir m_root;
  fs::path m_backup;
};

// True when `found` names an entry strictly inside `base`: it starts with base + '/' and no
// component of the rest is empty, "." or "..".
inline bool IsInside(const FPath& found, const FPath& base) {
  const std::u16string& f = found.Text();
  const std::u16string prefix = base.Text() + u'/';
  if (f.size() <= prefix.size() || f.compare(0, prefix.size(), prefix) != 0) return false;
  size_t start = prefix.size();
  while (start <= f.size()) {
    size_t slash = f.find(u'/', start);
    if (slash == std::u16string::npos) slash = f.size();
    const std::u16string_view part(f.data() + start, slash - start);
    if (part.empty() || part == u"." || part == u"..") return false;
    start = slash + 1;
  }
  return true;
}

// The harnesses' own statement of what a module name or type must never be, kept apart from the
// readers' rule so that a fault in that rule shows: ".", "..", or a text holding '/', '\' or a
// zero byte.
inline bool IsSafeComponent(std::string_view text) {
  return text != "." && text != ".." &&
         text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// A name that every code page and the path sanitiser leave as it is, short enough to be a file
// name with a suffix: printable ASCII without the characters a path sanitises away, and without
// '#', so that no name with a twin suffix is another name with a plain one ("a#TwinApp" + ".tar").
inline bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7F) return false;
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      case '#':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Creates a small file, parents included; false when the system refuses (a name too long, an
// entry of another kind in the way).
inline bool Plant(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return false;
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fputs("part", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace fuzz
