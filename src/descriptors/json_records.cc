#include "descriptors/json_records.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "descriptors/json_file.h"
#include "descriptors/json_tokens.h"

namespace {

using Type = JsonToken::Type;

// One walk over a text, following the reader's grammar: objects, arrays, their separators, and
// the comments it allows where it allows them. Once it stops, nothing more is blanked.
class Walk {
 public:
  // `more`, when given, appends the next piece of the text and answers false at its end: the
  // walk then reads ahead only as far as the token it is at.
  Walk(std::string& text, size_t begin, const JsonRecordSink& sink,
       std::function<bool(std::string&)> more = nullptr)
      : m_text(text), m_base(begin), m_pos(begin), m_sink(sink), m_more(std::move(more)),
        m_ended(!m_more) {
    Json::CharReaderBuilder builder;
    ApplyJsonReaderSettings(&builder);
    m_stackLimit = builder.settings_["stackLimit"].asUInt();
    m_reader.reset(builder.newCharReader());
  }

  // The value at the walk's place, of this shape (null: not used at all). `slot` is the offset
  // of the record array its member held before (npos: none); `records` gets the offset of the
  // record array this value is, when it is one.
  bool Value(const JsonShape* shape, size_t depth, size_t slot = std::string::npos,
             size_t* records = nullptr) {
    // The reader refuses a value nested this deep (it throws); the walk leaves it to it.
    if (depth + 1 > m_stackLimit) return Stop();
    JsonToken token = Next();
    while (token.type == Type::kComment) token = Next();
    switch (token.type) {
      case Type::kObjectBegin:
        return Object(shape, depth);
      case Type::kArrayBegin:
        if (records != nullptr && shape != nullptr && shape->kind == JsonShape::Kind::kRecords) {
          *records = token.start;
        }
        return Array(shape, depth, token.start);
      case Type::kString:
      case Type::kNumber:
        return JsonTokenAlwaysDecodes(m_text, token) || Decode(token.start, token.end, nullptr) ||
               Stop();
      case Type::kLiteral:
        return true;
      default:
        // The reader keeps the member's earlier value, giving it this token's place.
        if (slot != std::string::npos && m_sink.moved) {
          m_sink.moved(static_cast<ptrdiff_t>(slot - m_base),
                       static_cast<ptrdiff_t>(token.start - m_base));
        }
        return Stop();
    }
  }

  // A root record array element by element: the '[' first (false: the root is no array).
  bool OpenArray() {
    JsonToken token = Next();
    while (token.type == Type::kComment) token = Next();
    m_start = m_pos;
    if (token.type != Type::kArrayBegin) return false;
    if (m_pos <= kMaxLinesBytes) m_head = m_text.substr(0, m_pos);
    return true;
  }

  // After NextElement stopped: a text that reads as the whole text reads, blanked as the walk
  // over it blanks it: the head up to the '[', the line breaks of the elements gone before (runs
  // of other bytes between them as one space, the last run as long as it was), then the text
  // from the element where the walk stopped to the end of the file. False when that would be
  // long (a head, line breaks or rest of more than 32 MiB).
  bool TailText(std::string* tail) {
    if (m_head.empty() || m_lines.size() > kMaxLinesBytes || m_run > kMaxLinesBytes) return false;
    while (More()) {
      if (m_text.size() - m_start > kMaxLinesBytes) return false;
    }
    *tail = m_head;
    tail->reserve(m_head.size() + m_lines.size() + m_run + m_text.size() - m_start);
    tail->append(m_lines);
    tail->append(m_run, ' ');
    tail->append(m_text, m_start, std::string::npos);
    return true;
  }

  enum class Step { kRecord, kEnd, kStopped };
  // The next element of the array OpenArray opened, as Array takes it; kEnd once its ']' came.
  // What lies before the element is let go of.
  Step NextElement(const JsonShape* elementShape, Json::Value* record) {
    if (m_arrayEnded) return Step::kEnd;
    if (m_start > kDropBytes && m_start > m_text.size() / 2) {
      m_text.erase(0, m_start);
      m_pos -= m_start;
      m_start = 0;
    }
    if (!m_anyElement) {
      m_anyElement = true;
      if (AtArrayEnd()) {
        m_arrayEnded = true;
        return Step::kEnd;
      }
    }
    if (!Value(elementShape, 1) || !Decode(m_start, m_pos, record)) return Step::kStopped;
    JsonToken separator = Next();
    while (separator.type == Type::kComment) separator = Next();
    if (separator.type == Type::kArrayEnd) {
      m_arrayEnded = true;
    } else if (separator.type != Type::kComma) {
      return Step::kStopped;
    } else if (AtArrayEnd()) {
      m_arrayEnded = true;  // after a trailing comma
    }
    KeepLines(m_start, m_pos);
    m_start = m_pos;
    return Step::kRecord;
  }

  // Whether the line breaks of the elements gone are kept, for TailText.
  void KeepLinesOfElements(bool keep) { m_keepLines = keep; }

 private:
  static constexpr size_t kMaxLinesBytes = size_t{32} << 20;
  // A consumed stretch of text this long is dropped, once it is half of what is held.
  static constexpr size_t kDropBytes = size_t{1} << 20;
  // Tokens ending this close to the end of what is held are read again with more: "tru" may be
  // "true", "12" may be "123".
  static constexpr size_t kReadAhead = 8;

  // The line breaks of text[from, to), which the walk lets go of.
  void KeepLines(size_t from, size_t to) {
    if (!m_keepLines || m_lines.size() > kMaxLinesBytes) return;
    for (size_t i = from; i < to; ++i) {
      const char c = m_text[i];
      if (c != '\r' && c != '\n') {
        ++m_run;
        continue;
      }
      if (m_run > 0) m_lines.push_back(' ');
      m_lines.push_back(c);
      m_run = 0;
    }
  }

  bool More() {
    if (m_ended) return false;
    if (m_more(m_text)) return true;
    m_ended = true;
    return false;
  }

  bool Object(const JsonShape* shape, size_t depth) {
    const bool taken = shape != nullptr && shape->kind == JsonShape::Kind::kObject;
    // A member that may go is blanked once the next member's name has come: the object
    // goes on after it, so the reader sees no difference but the member missing.
    size_t leaving = std::string::npos;
    // Members whose value was a record array, with its offset: a name may come again.
    std::map<std::string, size_t> recordArrays;
    for (;;) {
      JsonToken name = Next();
      while (name.type == Type::kComment) name = Next();
      if (name.type == Type::kObjectEnd) return true;  // empty, or after a trailing comma
      std::string key;
      if (name.type == Type::kString && JsonTokenAlwaysDecodes(m_text, name)) {
        key = m_text.substr(name.start + 1, name.end - name.start - 2);
      } else if (name.type == Type::kString || name.type == Type::kNumber) {
        Json::Value decoded;
        if (!Decode(name.start, name.end, &decoded)) return Stop();
        key = decoded.asString();
      } else {
        return Stop();
      }
      if (Next().type != Type::kColon) return Stop();
      if (leaving != std::string::npos) Blank(leaving, name.start);
      leaving = std::string::npos;
      const JsonShape* member = taken && shape->member ? shape->member(key) : nullptr;
      const auto earlier = recordArrays.find(key);
      size_t records = std::string::npos;
      const size_t slot = earlier == recordArrays.end() ? std::string::npos : earlier->second;
      if (!Value(member, depth + 1, slot, &records)) return false;
      if (records != std::string::npos) {
        recordArrays[key] = records;
      } else if (earlier != recordArrays.end()) {
        recordArrays.erase(earlier);
      }
      if (member == nullptr) leaving = name.start;
      JsonToken separator = Next();
      if (separator.type == Type::kObjectEnd) return true;
      if (separator.type == Type::kComma) continue;
      if (separator.type != Type::kComment) return Stop();
      while (separator.type == Type::kComment) separator = Next();
      if (separator.type == Type::kObjectEnd) return true;
      // After a comment the reader takes any one token for the separator.
      if (separator.type == Type::kError || separator.type == Type::kEnd) return Stop();
    }
  }

  bool Array(const JsonShape* shape, size_t depth, size_t open) {
    const bool records = shape != nullptr && shape->kind == JsonShape::Kind::kRecords;
    const JsonShape* elementShape = records ? shape->element : nullptr;
    size_t start = m_pos;
    if (AtArrayEnd()) return true;
    for (;;) {
      if (!Value(elementShape, depth + 1)) return false;
      Json::Value record;
      if (records && !Decode(start, m_pos, &record)) return Stop();
      JsonToken separator = Next();
      while (separator.type == Type::kComment) separator = Next();
      if (separator.type == Type::kArrayEnd) return true;
      if (separator.type != Type::kComma) return Stop();
      if (AtArrayEnd()) return true;  // after a trailing comma
      // Another element follows: this one, with its comma, goes.
      Blank(start, m_pos);
      if (records && m_sink.element) {
        m_sink.element(static_cast<ptrdiff_t>(open - m_base), record);
      }
      start = m_pos;
    }
  }

  // Where the reader, skipping white space only, finds the ']' that ends an array.
  bool AtArrayEnd() {
    size_t p = m_pos;
    for (;;) {
      while (p < m_text.size() &&
             (m_text[p] == ' ' || m_text[p] == '\t' || m_text[p] == '\r' || m_text[p] == '\n')) {
        ++p;
      }
      if (p < m_text.size() || !More()) break;
    }
    if (p >= m_text.size() || m_text[p] != ']') return false;
    m_pos = p + 1;
    return true;
  }

  // Whether the text from `from` to `to` parses as one value, in `value` when asked.
  bool Decode(size_t from, size_t to, Json::Value* value) {
    Json::Value decoded;
    std::string errors;
    try {
      if (!m_reader->parse(m_text.data() + from, m_text.data() + to, &decoded, &errors)) {
        return false;
      }
    } catch (const std::exception&) {
      return false;
    }
    if (value != nullptr) *value = std::move(decoded);
    return true;
  }

  // Blanks keep line breaks, so that the reader's lines and columns stay those of the text.
  void Blank(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (m_text[i] != '\n' && m_text[i] != '\r') m_text[i] = ' ';
    }
  }

  JsonToken Next() {
    JsonToken token = NextJsonToken(m_text, m_pos);
    while (token.end + kReadAhead > m_text.size() && More()) token = NextJsonToken(m_text, m_pos);
    m_pos = token.end;
    return token;
  }

  bool Stop() { return false; }

  std::string& m_text;
  const size_t m_base;
  size_t m_pos;
  const JsonRecordSink& m_sink;
  std::function<bool(std::string&)> m_more;
  bool m_ended;  // the whole text is held
  size_t m_start = 0;  // of the element NextElement reads next
  bool m_anyElement = false, m_arrayEnded = false;
  bool m_keepLines = true;
  std::string m_head;   // the text up to the root array's '['
  std::string m_lines;  // the line breaks of the elements gone, for TailText
  size_t m_run = 0;     // bytes after the last of them
  size_t m_stackLimit = 0;
  std::unique_ptr<Json::CharReader> m_reader;
};

}  // namespace

Json::Value ParseJsonRecords(std::string& text, const JsonShape& shape,
                             const JsonRecordSink& onRecord) {
  // The reader skips a byte order mark at the start; offsets count from after it.
  const size_t begin = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  Walk(text, begin, onRecord).Value(&shape, 0);
  return ParseJson(text.data(), text.size());
}

Json::Value ReadJsonRecords(const FPath& path, const JsonShape& shape,
                            const JsonRecordSink& onRecord, uint64_t maxBytes) {
  std::string bytes;
  if (!ReadDescriptorBytes(path, &bytes, maxBytes)) return Json::Value();
  return ParseJsonRecords(bytes, shape, onRecord);
}

struct JsonRecordStream::Impl {
  Impl(int descriptor, uint64_t limit, size_t piece, int64_t at)
      : fd(descriptor), maxBytes(limit), pieceBytes(std::max<size_t>(1, piece)), offset(at) {}

  // An element this long is not one of a real list: reading on would hold more than the whole
  // text read at once does (a growing buffer is copied).
  static constexpr size_t kMaxHeldBytes = size_t{32} << 20;

  // Appends the next piece of the file; false at its end, on a read error, past maxBytes or
  // past kMaxHeldBytes held (which the stream then reports as a stop).
  bool More(std::string& text) {
    if (failed) return false;
    const size_t held = text.size();
    if (held > kMaxHeldBytes) {
      failed = true;
      return false;
    }
    // A token met again from its start after each piece: past a few pieces held, the pieces
    // grow with what is held, so that a long one is lexed a few times, not once a piece.
    const size_t want = held > 4 * kPieceBytes ? std::max(pieceBytes, held / 2) : pieceBytes;
    text.resize(held + want);
    ssize_t n;
    do {
      n = offset < 0 ? ::read(fd, text.data() + held, want)
                     : ::pread(fd, text.data() + held, want, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n > 0 && offset >= 0) offset += n;
    text.resize(held + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) failed = true;
    if (n > 0 && (read += static_cast<uint64_t>(n)) > maxBytes) failed = true;
    return n > 0 && !failed;
  }

  const int fd;
  const uint64_t maxBytes;
  const size_t pieceBytes;
  int64_t offset;  // of the next positioned read; -1: reads from where the descriptor stands
  uint64_t read = 0;
  bool failed = false;
  bool walkStopped = false;  // at a token the walk is not sure of
  bool keepLines = true;
  std::string text;
  JsonRecordSink noSink;
  std::unique_ptr<Walk> walk;
};

JsonRecordStream::JsonRecordStream(int fd, const JsonShape& element, uint64_t maxBytes,
                                   size_t pieceBytes, int64_t at)
    : m_impl(std::make_unique<Impl>(fd, maxBytes, pieceBytes, at)), m_element(element) {}

JsonRecordStream::~JsonRecordStream() = default;

bool JsonRecordStream::TailText(std::string* tail) {
  Impl& s = *m_impl;
  if (!s.walk || s.failed || !s.walkStopped) return false;
  return s.walk->TailText(tail) && !s.failed;
}

void JsonRecordStream::KeepLines(bool keep) { m_impl->keepLines = keep; }

JsonRecordStream::Step JsonRecordStream::Next(Json::Value* record) {
  Impl& s = *m_impl;
  if (!s.walk) {
    // The reader skips a byte order mark at the start.
    while (s.text.size() < 3 && s.More(s.text)) {
    }
    const size_t begin = s.text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    s.walk = std::make_unique<Walk>(s.text, begin, s.noSink,
                                    [&s](std::string& text) { return s.More(text); });
    s.walk->KeepLinesOfElements(s.keepLines);
    if (!s.walk->OpenArray()) s.failed = true;
  }
  if (s.failed || s.walkStopped) return Step::kStopped;
  Json::Value element;
  switch (s.walk->NextElement(&m_element, &element)) {
    case Walk::Step::kRecord:
      // A piece that could not be read leaves the element in doubt.
      if (s.failed) return Step::kStopped;
      *record = std::move(element);
      return Step::kRecord;
    case Walk::Step::kEnd:
      return Step::kEnd;
    case Walk::Step::kStopped:
      break;
  }
  s.walkStopped = true;
  return Step::kStopped;
}
