#include "base/codepage.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <atomic>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>

static_assert(std::endian::native == std::endian::little, "UTF-16LE is the in-memory form");

namespace {

std::mutex g_pinMutex;
std::string g_pinned;  // empty: follow the locale
// Bumped by every pin, so that a thread takes the lock only when the pin changed since it last
// looked; conversions run on every writer thread, which would otherwise meet at the lock.
std::atomic<uint64_t> g_pinGeneration{0};

// A function's own, so that conversions made while other files' globals are built find it.
const std::string& Utf8Name() {
  static const std::string name = "UTF-8";
  return name;
}

// The ANSI code page's name, kept per thread: a pin is copied once, the locale's name is
// compared with what was kept and copied only when it changed.
const std::string& AcpCharset() {
  thread_local uint64_t seen = ~uint64_t{0};
  thread_local std::string pinned;
  thread_local std::string fromLocale;
  const uint64_t generation = g_pinGeneration.load(std::memory_order_acquire);
  if (generation != seen) {
    std::lock_guard<std::mutex> lock(g_pinMutex);
    pinned = g_pinned;
    seen = g_pinGeneration.load(std::memory_order_relaxed);
  }
  if (!pinned.empty()) return pinned;
  const char* cs = nl_langinfo(CODESET);
  if (cs == nullptr || *cs == '\0' || std::strcmp(cs, "ANSI_X3.4-1968") == 0 ||
      std::strcmp(cs, "ASCII") == 0) {
    return Utf8Name();
  }
  if (fromLocale != cs) fromLocale = cs;
  return fromLocale;
}

// A converter per thread and direction: iconv descriptors keep shift state and are not for
// sharing between threads.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : m_cd(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return m_cd; }

 private:
  iconv_t m_cd;
};

Converter& GetConverter(const std::string& to, const std::string& from) {
  thread_local std::map<std::pair<std::string, std::string>, Converter> cache;
  auto key = std::make_pair(to, from);
  auto it = cache.find(key);
  if (it == cache.end()) {
    it = cache.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                       std::forward_as_tuple(to, from)).first;
  }
  iconv(it->second.get(), nullptr, nullptr, nullptr, nullptr);  // reset shift state
  return it->second;
}

const std::string& CharsetOf(CodePage cp) { return cp == CodePage::Utf8 ? Utf8Name() : AcpCharset(); }

// ASCII reads the same in UTF-8 as in UTF-16: such text needs no converter.
template <typename Char>
bool IsAscii(std::basic_string_view<Char> text) {
  for (Char c : text) {
    if (static_cast<std::make_unsigned_t<Char>>(c) >= 0x80) return false;
  }
  return true;
}

// Runs iconv over the whole input. On an invalid or unconvertible sequence `onBad` appends a
// replacement to the output and answers how many input bytes to skip.
template <typename OnBad>
std::string Convert(Converter& conv, const char* in, size_t inLen, OnBad onBad) {
  std::string out;
  out.reserve(inLen * 2 + 16);
  char buf[4096];
  char* src = const_cast<char*>(in);
  size_t left = inLen;
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof(buf);
    size_t rc = iconv(conv.get(), &src, &left, &dst, &room);
    out.append(buf, dst - buf);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ (bad or unconvertible input) or EINVAL (cut off at the end).
      size_t skip = onBad(out, src, left);
      if (skip > left) skip = left;
      src += skip;
      left -= skip;
      iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buf;
  size_t room = sizeof(buf);
  iconv(conv.get(), nullptr, nullptr, &dst, &room);
  out.append(buf, dst - buf);
  return out;
}

}  // namespace

std::string AnsiCharset() { return AcpCharset(); }

void PinAnsiCodePage(const std::string& charset) {
  std::lock_guard<std::mutex> lock(g_pinMutex);
  g_pinned = charset;
  g_pinGeneration.fetch_add(1, std::memory_order_release);
}

void InitProcessLocale() {
  std::setlocale(LC_ALL, "");
  const char* cs = nl_langinfo(CODESET);
  if (cs == nullptr || std::strcmp(cs, "ANSI_X3.4-1968") == 0 || std::strcmp(cs, "ASCII") == 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

std::u16string MultiByteToWide(CodePage cp, std::string_view text) {
  if (text.empty()) return {};
  const std::string& charset = CharsetOf(cp);
  if (charset == Utf8Name() && IsAscii(text)) return std::u16string(text.begin(), text.end());
  Converter& conv = GetConverter("UTF-16LE", charset);
  std::string bytes;
  if (!conv.ok()) {
    // An unknown character set: keep ASCII, replace the rest.
    std::u16string out;
    for (unsigned char c : text) out.push_back(c < 0x80 ? c : u'\uFFFD');
    return out;
  }
  bytes = Convert(conv, text.data(), text.size(), [](std::string& out, const char*, size_t) {
    out.append("\xFD\xFF", 2);  // U+FFFD, little-endian
    return size_t{1};
  });
  std::u16string out(bytes.size() / 2, u'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

std::string WideToMultiByte(CodePage cp, std::u16string_view text) {
  if (text.empty()) return {};
  const std::string& charset = CharsetOf(cp);
  if (charset == Utf8Name() && IsAscii(text)) return std::string(text.begin(), text.end());
  Converter& conv = GetConverter(charset, "UTF-16LE");
  if (!conv.ok()) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  // What stands for a character the target cannot hold, worked out once per call.
  std::string replacement;
  {
    Converter& probe = GetConverter(charset, "UTF-16LE");
    const char16_t fffd = u'\uFFFD';
    char buf[16];
    char* src = const_cast<char*>(reinterpret_cast<const char*>(&fffd));
    size_t left = 2;
    char* dst = buf;
    size_t room = sizeof(buf);
    if (iconv(probe.get(), &src, &left, &dst, &room) != static_cast<size_t>(-1)) {
      replacement.assign(buf, dst - buf);
    } else {
      replacement = "?";
    }
  }
  return Convert(conv, reinterpret_cast<const char*>(text.data()), text.size() * 2,
                 [&](std::string& out, const char* at, size_t left) {
                   out += replacement;
                   // Skip a whole surrogate pair when one starts here, else one code unit.
                   if (left >= 4) {
                     char16_t hi;
                     std::memcpy(&hi, at, 2);
                     char16_t lo;
                     std::memcpy(&lo, at + 2, 2);
                     if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) {
                       return size_t{4};
                     }
                   }
                   return size_t{2};
                 });
}

std::string AnsiFromUtf8(std::string_view utf8) {
  return WideToMultiByte(CodePage::Acp, MultiByteToWide(CodePage::Utf8, utf8));
}
