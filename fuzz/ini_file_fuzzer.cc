// IniFile on arbitrary text: every section and key the text seems to name is looked up, and
// GetInt must answer what the C library's strtol reads from the stored value, clamped to 32 bits.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "descriptors/ini_file.h"
#include "fuzz_support.h"

namespace {

// Bounds the lookups per input: names × keys.
constexpr size_t kMaxNames = 12;

constexpr std::string_view kBlanks = "\r\n\t ";

std::string_view Trim(std::string_view s) {
  const size_t start = s.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(kBlanks) - start + 1);
}

// strtol over the value up to its first zero byte (where the C function must stop anyway).
int32_t ReferenceInt(const std::string& value) {
  errno = 0;
  const long v = std::strtol(value.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void AddOnce(std::vector<std::string>* list, std::string_view name) {
  if (list->size() >= kMaxNames) return;
  for (const std::string& s : *list) {
    if (s == name) return;
  }
  list->emplace_back(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IniFile ini;
  FUZZ_CHECK(ini.Parse(text), "Parse answered false");

  // Candidate names, taken loosely from the lines: whatever a header or a key line could name.
  std::vector<std::string> sections = {"headerinfo"};
  std::vector<std::string> keys = {"isencypt"};
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      AddOnce(&sections, line.substr(1, line.size() - 2));
    } else if (const size_t eq = line.find('='); eq != std::string_view::npos) {
      AddOnce(&keys, Trim(line.substr(0, eq)));
    }
  }

  for (const std::string& section : sections) {
    FUZZ_CHECK(ini.GetInt(section, "") == -1, "empty key answered");
    for (const std::string& key : keys) {
      if (section.empty()) FUZZ_CHECK(ini.GetInt(section, key) == -1, "empty section answered");
      const FString value = ini.GetString(section, key);
      const int32_t got = ini.GetInt(section, key);
      if (value.empty()) {
        FUZZ_CHECK(got == -1, "[%s] %s: empty value read as %d",
                   fuzz::Printable(section).c_str(), fuzz::Printable(key).c_str(), got);
        continue;
      }
      // A stored value is the rest of one trimmed line after its '='.
      FUZZ_CHECK(value.find('\n') == std::string::npos &&
                     kBlanks.find(value.front()) == std::string_view::npos &&
                     kBlanks.find(value.back()) == std::string_view::npos,
                 "[%s] %s: value '%s' not trimmed to one line", fuzz::Printable(section).c_str(),
                 fuzz::Printable(key).c_str(), fuzz::Printable(value).c_str());
      const int32_t want = ReferenceInt(value);
      FUZZ_CHECK(got == want, "[%s] %s: '%s' read as %d, strtol reads %d",
                 fuzz::Printable(section).c_str(), fuzz::Printable(key).c_str(),
                 fuzz::Printable(value).c_str(), got, want);
    }
  }
  return 0;
}
