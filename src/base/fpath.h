// FPath: a path held as UTF-16 text with '/' separators.
//
// Sorting and sanitising count UTF-16 code units, as on the system the backups were laid out
// for; every system call receives the path's bytes in the ANSI code page (CodePage::Acp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class FPath {
 public:
  FPath() = default;
  explicit FPath(std::u16string text) : m_text(std::move(text)) {}
  FPath(const std::u16string& base, const FPath& child) : m_text(base) { Append(child); }
  FPath(const std::u16string& base, const char* child) : m_text(base) { Append(child); }
  FPath(const std::u16string& base, const char* child, size_t count) : m_text(base) {
    Append(child, count);
  }

  // UTF-8 bytes to a sanitised path; a null pointer gives an empty path.
  static FPath FromUtf8(const char* bytes, size_t count);
  static FPath FromUtf8(std::string_view bytes) { return FromUtf8(bytes.data(), bytes.size()); }
  // Narrow text in the ANSI code page, taken as it is (no sanitising): folders the user names.
  static FPath FromAnsi(std::string_view bytes);

  std::string ToAnsi() const;
  std::string ToUtf8() const;

  // Replaces the ten forbidden characters in place: '\' becomes '/', the others '_'. A drive
  // prefix such as "D:" keeps its colon.
  void Sanitize();

  // Joins with '/'. The FPath child is used unchanged; a narrow child (ANSI code page) is
  // converted and sanitised first.
  FPath& Append(const FPath& child);
  FPath& Append(const char* child);
  FPath& Append(const char* child, size_t count);
  FPath& Append(std::string_view child) { return Append(child.data(), child.size()); }
  // Appends text with no separator (a suffix such as ".de").
  FPath& Concat(std::u16string_view text);
  FPath& Concat(std::string_view ansiText);

  bool Exists() const;
  // Creates every missing folder of the parent part (before the last '/'); true when no error
  // was reported. False for an empty path or a path without a parent part.
  bool CreateParentDirs() const;
  // Sets last-access and last-write times (Unix seconds). Linux keeps no settable creation
  // time, so `created` is dropped. False for an empty path or a file that cannot be reached.
  bool SetFileTimes(int64_t created, int64_t modified, int64_t accessed) const;
  // The same with the nanoseconds within the last-write and last-access seconds.
  bool SetFileTimes(int64_t created, int64_t modified, int64_t accessed, int64_t modifiedNsec,
                    int64_t accessedNsec) const;

  const std::u16string& Text() const { return m_text; }
  bool empty() const { return m_text.empty(); }
  size_t size() const { return m_text.size(); }
  // The path as the operating system takes it (ANSI bytes).
  std::filesystem::path Native() const { return std::filesystem::path(ToAnsi()); }
  // The components between '/' separators, in order, empty ones left out. They point into this
  // path's text.
  std::vector<std::u16string_view> Components() const;
  // True when a component is exactly "..".
  bool HasDotDotComponent() const;
  // The last component (after the last '/').
  FPath FileName() const;
  // Everything before the last '/'; empty when there is none.
  FPath Parent() const;

  bool operator==(const FPath& other) const { return m_text == other.m_text; }

 private:
  std::u16string m_text;
};
