// ParseJson on arbitrary bytes: whatever value it answers, complete or partial, is walked with
// the accessors the readers use and must come back unchanged through the writer and the parser.
#include <json/json.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "descriptors/json_file.h"
#include "fuzz_support.h"

namespace {

// JsonCpp's reader refuses nesting deeper than this (its "stackLimit"); a value cut off there
// may hold one level more than the reader takes back.
constexpr int kReaderDepthLimit = 1000;

// Goes through the tree the way the readers do (member lookup by name, type tests, string and
// integer reads) and answers its depth.
int Walk(const Json::Value& v) {
  int depth = 0;
  if (v.isString()) (void)v.asString().size();
  if (v.isInt()) (void)v.asInt();
  if (v.isObject()) {
    for (const std::string& name : v.getMemberNames()) depth = std::max(depth, Walk(v[name]));
  } else if (v.isArray()) {
    for (const Json::Value& element : v) depth = std::max(depth, Walk(element));
  }
  return depth + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json::Value value = ParseJson(reinterpret_cast<const char*>(data), size);
  if (size == 0) FUZZ_CHECK(value.isNull(), "empty input gave a value");
  if (Walk(value) >= kReaderDepthLimit) return 0;

  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  // Comments stay out: written without indentation, a line comment would swallow what follows.
  writer["commentStyle"] = "None";
  writer["emitUTF8"] = true;
  const std::string text = Json::writeString(writer, value);
  const Json::Value again = ParseJson(text.data(), text.size());
  FUZZ_CHECK(again == value, "value changed through writer and parser: %s",
             fuzz::Printable(text.substr(0, 200)).c_str());
  return 0;
}
