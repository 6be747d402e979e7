#include "descriptors/json_records.h"

#include <exception>
#include <map>
#include <memory>
#include <string_view>

#include "descriptors/json_file.h"
#include "descriptors/json_tokens.h"

namespace {

using Type = JsonToken::Type;

// One walk over a text, following the reader's grammar: objects, arrays, their separators, and
// the comments it allows where it allows them. Once it stops, nothing more is blanked.
class Walk {
 public:
  Walk(std::string& text, size_t begin, const JsonRecordSink& sink)
      : m_text(text), m_base(begin), m_pos(begin), m_sink(sink) {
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

 private:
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
    while (p < m_text.size() &&
           (m_text[p] == ' ' || m_text[p] == '\t' || m_text[p] == '\r' || m_text[p] == '\n')) {
      ++p;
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
    const JsonToken token = NextJsonToken(m_text, m_pos);
    m_pos = token.end;
    return token;
  }

  bool Stop() { return false; }

  std::string& m_text;
  const size_t m_base;
  size_t m_pos;
  const JsonRecordSink& m_sink;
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
