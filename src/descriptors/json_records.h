// Reading a large JSON descriptor without its whole tree. A JsonCpp tree takes about ten times
// the text it comes from; a descriptor's reader needs a few members and, from one long array,
// a few members of each element. The text is walked token by token first: members the reader
// never asks for are blanked out, and each element of a record array is parsed on its own and
// handed over, then blanked out too. What is left is parsed with ParseJson. Blanking keeps every
// line break and every byte's position, so the messages and the value ParseJson answers, a
// damaged document included, are those of the whole text, less what was blanked: the walk stops
// at the first token it is not sure of and leaves the rest as it is.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/fpath.h"
#include "descriptors/descriptor_bytes.h"

// Which parts of a value its reader uses.
struct JsonShape {
  enum class Kind {
    kScalar,   // a string, number or boolean; a container here is emptied as far as it can be
    kObject,   // the members `member` names, each with its shape; the others go
    kRecords,  // an array whose elements, each of shape `element`, go to the record sink
  };
  Kind kind = Kind::kScalar;
  std::function<const JsonShape*(const std::string& name)> member;
  const JsonShape* element = nullptr;
};

// Gets what the walk takes out of the text.
struct JsonRecordSink {
  // Each element of a record array taken out, with the offset of its array's '[' (as
  // Json::Value::getOffsetStart gives it for the array in the answered value). An array's last
  // element, and those from where the walk stopped, stay in the answered array.
  std::function<void(ptrdiff_t arrayOffset, const Json::Value& element)> element;
  // The array whose elements went out under `from` is known by `to` in the answered value: the
  // reader, meeting its member's name again with a value it refuses at its first token, keeps
  // the array and gives it that token's offset.
  std::function<void(ptrdiff_t from, ptrdiff_t to)> moved;
};

// Parses `text` (blanked in place) as ParseJson would, with the parts `shape` leaves out emptied
// and the record arrays' elements handed to `onRecord` in document order.
Json::Value ParseJsonRecords(std::string& text, const JsonShape& shape,
                             const JsonRecordSink& onRecord);

// Reads the file whole (at most maxBytes) and parses it with ParseJsonRecords; a file that cannot
// be read, or holds more than maxBytes, gives a null value and no records.
Json::Value ReadJsonRecords(const FPath& path, const JsonShape& shape,
                            const JsonRecordSink& onRecord,
                            uint64_t maxBytes = kDescriptorMaxBytes);

// The elements of a file's root array, read piece by piece: what is held is the element being
// read and the piece after it, never the whole text. Each element is the value the walk above
// takes out (members its shape leaves out emptied), so a text read to its end here gives what
// ParseJsonRecords with a record array at the root gives, elements and all, with no message.
class JsonRecordStream {
 public:
  // The file is read in pieces of this size, unless told otherwise.
  static constexpr size_t kPieceBytes = 256 * 1024;
  // Reads from `fd` (not owned) from where it stands, at most maxBytes; or, given `at`, from that
  // offset by positioned reads, leaving the descriptor's offset alone (so that another reader
  // may use the descriptor at the same time).
  JsonRecordStream(int fd, const JsonShape& element, uint64_t maxBytes,
                   size_t pieceBytes = kPieceBytes, int64_t at = -1);
  ~JsonRecordStream();
  JsonRecordStream(const JsonRecordStream&) = delete;
  JsonRecordStream& operator=(const JsonRecordStream&) = delete;

  enum class Step {
    kRecord,   // the next element, in *record
    kEnd,      // the array's ']' came: every element has been answered
    kStopped,  // no array, a token the walk is not sure of, a read that failed, more than
               // maxBytes, or an element of more than 32 MiB: what the reader makes of the text
               // is known only from the whole of it
  };
  Step Next(Json::Value* record);

  // After a kStopped at a token the walk is not sure of (not a failed read, nor a bound): a text
  // that ParseJson reads as it reads the whole text walked by ParseJsonRecords, with the same
  // messages at the same lines and columns and the same elements from where the walk stopped,
  // made of the line breaks of the elements answered and the rest of the file. False when there
  // is none, or it would take more than 32 MiB of each part.
  bool TailText(std::string* tail);
  // Whether the line breaks of the elements answered are kept for TailText (they are unless
  // told otherwise before the first Next).
  void KeepLines(bool keep);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  const JsonShape& m_element;
};
