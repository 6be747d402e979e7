#include "base/fpath.h"

#include <system_error>

#include "base/codepage.h"
#include "platform/file_system.h"

namespace {

bool IsForbidden(char16_t c) {
  switch (c) {
    case u'\\': case u':': case u'*': case u'?': case u'"':
    case u'<': case u'>': case u'|': case u'\r': case u'\n':
      return true;
    default:
      return false;
  }
}

}  // namespace

FPath FPath::FromUtf8(const char* bytes, size_t count) {
  if (bytes == nullptr) return FPath();
  FPath p(MultiByteToWide(CodePage::Utf8, std::string_view(bytes, count)));
  p.Sanitize();
  return p;
}

FPath FPath::FromAnsi(std::string_view bytes) {
  return FPath(MultiByteToWide(CodePage::Acp, bytes));
}

std::string FPath::ToAnsi() const { return WideToMultiByte(CodePage::Acp, m_text); }

std::string FPath::ToUtf8() const { return WideToMultiByte(CodePage::Utf8, m_text); }

void FPath::Sanitize() {
  size_t start = (m_text.size() >= 2 && m_text[1] == u':') ? 2 : 0;
  for (size_t i = start; i < m_text.size(); ++i) {
    char16_t& c = m_text[i];
    if (!IsForbidden(c)) continue;
    c = (c == u'\\') ? u'/' : u'_';
  }
}

FPath& FPath::Append(const FPath& child) {
  const std::u16string& c = child.m_text;
  if (c.empty()) return *this;
  if (!m_text.empty() && m_text.back() != u'/') m_text.push_back(u'/');
  size_t i = 0;
  while (i < c.size() && c[i] == u'/') ++i;
  m_text.append(c, i, std::u16string::npos);
  return *this;
}

FPath& FPath::Append(const char* child) {
  if (child == nullptr) return *this;
  return Append(child, std::char_traits<char>::length(child));
}

FPath& FPath::Append(const char* child, size_t count) {
  if (child == nullptr || count == 0) return *this;
  FPath c(MultiByteToWide(CodePage::Acp, std::string_view(child, count)));
  c.Sanitize();
  return Append(c);
}

FPath& FPath::Concat(std::u16string_view text) {
  m_text.append(text);
  return *this;
}

FPath& FPath::Concat(std::string_view ansiText) {
  return Concat(MultiByteToWide(CodePage::Acp, ansiText));
}

bool FPath::Exists() const {
  if (m_text.empty()) return false;
  return platform::PathExists(Native());
}

bool FPath::CreateParentDirs() const {
  if (m_text.empty()) return false;
  size_t slash = m_text.rfind(u'/');
  if (slash == std::u16string::npos || slash == 0) return false;
  FPath parent(m_text.substr(0, slash));
  return platform::CreateDirectories(parent.Native());
}

bool FPath::SetFileTimes(int64_t /*created*/, int64_t modified, int64_t accessed) const {
  if (m_text.empty()) return false;
  return platform::SetFileTimes(Native(), accessed, modified);
}

bool FPath::SetFileTimes(int64_t /*created*/, int64_t modified, int64_t accessed,
                         int64_t modifiedNsec, int64_t accessedNsec) const {
  if (m_text.empty()) return false;
  return platform::SetFileTimes(Native(), accessed, modified, accessedNsec, modifiedNsec);
}

std::vector<std::u16string_view> FPath::Components() const {
  std::vector<std::u16string_view> parts;
  const std::u16string_view text = m_text;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find(u'/', start);
    if (slash == std::u16string_view::npos) slash = text.size();
    if (slash > start) parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

bool FPath::HasDotDotComponent() const {
  const std::u16string_view text = m_text;
  for (size_t start = 0; start <= text.size();) {
    size_t slash = text.find(u'/', start);
    if (slash == std::u16string_view::npos) slash = text.size();
    if (text.substr(start, slash - start) == u"..") return true;
    start = slash + 1;
  }
  return false;
}

FPath FPath::FileName() const {
  size_t slash = m_text.rfind(u'/');
  return FPath(slash == std::u16string::npos ? m_text : m_text.substr(slash + 1));
}

FPath FPath::Parent() const {
  size_t slash = m_text.rfind(u'/');
  return slash == std::u16string::npos ? FPath() : FPath(m_text.substr(0, slash));
}
