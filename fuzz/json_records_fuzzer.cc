// ParseJsonRecords on arbitrary bytes against ParseJson of the whole text: what a reader of the
// shape sees must be the same, whatever the walk blanked and handed over, and the blanked text
// keeps its length and its line breaks.
#include <json/json.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "descriptors/json_file.h"
#include "descriptors/json_records.h"
#include "forge/json_view.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const forge::JsonViewShapes shapes;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Json::Value whole = ParseJson(text.data(), text.size());

  std::string blanked = text;
  forge::HandedRecords handed;
  const Json::Value taken = ParseJsonRecords(blanked, shapes.root, forge::SinkInto(&handed));

  FUZZ_CHECK(blanked.size() == text.size(), "length %zu became %zu", text.size(), blanked.size());
  FUZZ_CHECK(std::count(blanked.begin(), blanked.end(), '\n') ==
                     std::count(text.begin(), text.end(), '\n') &&
                 std::count(blanked.begin(), blanked.end(), '\r') ==
                     std::count(text.begin(), text.end(), '\r'),
             "line breaks changed");
  const Json::Value seenWhole = forge::SeenThroughShape(whole, &shapes.root, {});
  const Json::Value seenTaken = forge::SeenThroughShape(taken, &shapes.root, handed);
  FUZZ_CHECK(seenWhole == seenTaken, "whole tree %s, record reader %s",
             fuzz::Printable(Json::FastWriter().write(seenWhole).substr(0, 300)).c_str(),
             fuzz::Printable(Json::FastWriter().write(seenTaken).substr(0, 300)).c_str());
  return 0;
}
