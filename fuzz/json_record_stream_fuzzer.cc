// Arbitrary bytes as a list read piece by piece, in pieces of 1 to 64 bytes (picked by the first
// byte), so that a piece ends inside every kind of token. When the stream reads the list to its
// end, its elements must be those the walk over the whole text answers (handed over, then left in
// the array), and JsonCpp must take the whole text without a word; when it stops, the text it
// makes of the rest must read as the blanked whole reads (the same errors at the same lines and
// columns), and its elements must complete the list.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "descriptors/json_file.h"
#include "descriptors/json_records.h"
#include "forge/json_view.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const forge::JsonViewShapes shapes;
  static const JsonShape records = [] {
    JsonShape r;
    r.kind = JsonShape::Kind::kRecords;
    r.element = &shapes.element;
    return r;
  }();
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const int fd = memfd_create("list", 0);
  FUZZ_CHECK(fd >= 0, "no memory file");
  FUZZ_CHECK(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
             "short write");
  ::lseek(fd, 0, SEEK_SET);
  std::vector<Json::Value> streamed;
  JsonRecordStream stream(fd, shapes.element, uint64_t{1} << 30, piece);
  JsonRecordStream::Step step;
  for (Json::Value e; (step = stream.Next(&e)) == JsonRecordStream::Step::kRecord;) {
    streamed.push_back(e);
  }
  std::string tail;
  const bool hasTail = step == JsonRecordStream::Step::kStopped && stream.TailText(&tail);
  ::close(fd);
  if (step != JsonRecordStream::Step::kEnd && !hasTail) return 0;

  Json::CharReaderBuilder builder;
  ApplyJsonReaderSettings(&builder);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // What ParseJson says of a text, and the value it answers.
  const auto parse = [&reader](const std::string& t, Json::Value* root) {
    std::string errors;
    try {
      if (!reader->parse(t.data(), t.data() + t.size(), root, &errors) && errors.empty()) {
        errors = "failed";
      }
    } catch (const std::exception& e) {
      errors = std::string("exception ") + e.what();
    }
    return errors;
  };
  Json::Value strict;
  const std::string strictErrors = parse(text, &strict);
  if (!hasTail) {
    FUZZ_CHECK(strictErrors.empty() && strict.isArray(), "read through, but JsonCpp says: %s",
               fuzz::Printable(strictErrors.substr(0, 300)).c_str());
  }

  std::string blanked = text;
  forge::HandedRecords handed;
  const Json::Value taken = ParseJsonRecords(blanked, records, forge::SinkInto(&handed));
  std::vector<Json::Value> walked;
  for (const auto& [offset, elements] : handed) walked.insert(walked.end(), elements.begin(), elements.end());
  for (const Json::Value& e : taken) walked.push_back(e);
  if (hasTail) {
    // The rest of a list the walk stopped in says what the blanked whole says, at the same
    // places, and ends with the same elements.
    Json::Value whole, rest;
    const std::string wholeErrors = parse(blanked, &whole);
    const std::string restErrors = parse(tail, &rest);
    FUZZ_CHECK(restErrors == wholeErrors, "the rest says %s, the whole %s",
               fuzz::Printable(restErrors.substr(0, 300)).c_str(),
               fuzz::Printable(wholeErrors.substr(0, 300)).c_str());
    FUZZ_CHECK(rest.isArray() && whole.isArray(), "the rest or the whole is no array");
    for (const Json::Value& e : rest) streamed.push_back(e);
  }
  FUZZ_CHECK(streamed == walked, "%zu elements streamed, %zu walked", streamed.size(),
             walked.size());
  return 0;
}
