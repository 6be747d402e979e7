// Arbitrary bytes as a list read piece by piece, in pieces of 1 to 64 bytes (picked by the first
// byte), so that a piece ends inside every kind of token. When the stream reads the list to its
// end, its elements must be those the walk over the whole text answers (handed over, then left in
// the array), and JsonCpp must take the whole text without a word.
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
  ::close(fd);
  if (step != JsonRecordStream::Step::kEnd) return 0;

  Json::CharReaderBuilder builder;
  ApplyJsonReaderSettings(&builder);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value strict;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &strict, &errors);
  } catch (const std::exception&) {
  }
  FUZZ_CHECK(parsed && strict.isArray(), "read through, but JsonCpp says: %s",
             fuzz::Printable(errors.substr(0, 300)).c_str());

  std::string blanked = text;
  forge::HandedRecords handed;
  const Json::Value taken = ParseJsonRecords(blanked, records, forge::SinkInto(&handed));
  std::vector<Json::Value> walked;
  for (const auto& [offset, elements] : handed) walked.insert(walked.end(), elements.begin(), elements.end());
  for (const Json::Value& e : taken) walked.push_back(e);
  FUZZ_CHECK(streamed == walked, "%zu elements streamed, %zu walked", streamed.size(),
             walked.size());
  return 0;
}
