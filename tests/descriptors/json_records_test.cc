// Reading a JSON document without its whole tree must give what the whole tree gives: for each
// document, damaged ones above all, the parts a shape takes are compared with those of
// ParseJson's value of the whole text, and the messages printed with those ParseJson prints.
#include "descriptors/json_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "descriptors/json_file.h"
#include "forge/json_view.h"

namespace {

using forge::JsonViewShapes;

struct Read {
  std::string seen;
  std::string printed;
};

Read Whole(const std::string& text, const JsonShape& shape) {
  ::testing::internal::CaptureStdout();
  const Json::Value v = ParseJson(text.data(), text.size());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  return {Json::FastWriter().write(forge::SeenThroughShape(v, &shape, {})), printed};
}

Read ByRecords(const std::string& text, const JsonShape& shape) {
  std::string copy = text;
  forge::HandedRecords records;
  ::testing::internal::CaptureStdout();
  const Json::Value v = ParseJsonRecords(copy, shape, forge::SinkInto(&records));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(copy.size(), text.size());
  return {Json::FastWriter().write(forge::SeenThroughShape(v, &shape, records)), printed};
}

const std::string kSample =
    "{\"head\": {\"version\": \"5.0\", \"deviceName\": [1, {\"x\": 2}], \"subversion\": 3},\n"
    " \"junk\": {\"deep\": [[[\"a\", \"b\\\"]\"], {\"c\": null}]], \"t\": true},\n"
    " \"list\": [\n"
    "  {\"name\": \"a\", \"x\": [1], \"info\": {\"mode\": 7, \"path\": \"/a\"}, \"size\": 1},\n"
    "  /* between */ {\"name\": \"b\\u0041\", \"extra\": {\"k\": \"v\"}, \"size\": -2.5e3},\n"
    "  {\"info\": {\"path\": {\"nested\": 1}}, \"name\": false} // after\n"
    "  , 7, \"text\", [\"a\"], {\"name\": \"last\"}\n"
    " ],\n"
    " 12: \"numeric key\", \"tail\": [1, 2, 3]\n"
    "}\n";

TEST(ParseJsonRecords, TakesOnlyWhatTheShapeUsesAndBlanksTheRest) {
  JsonViewShapes shapes;
  std::string text = kSample;
  std::vector<Json::Value> handed;
  JsonRecordSink sink;
  sink.element = [&](ptrdiff_t, const Json::Value& e) { handed.push_back(e); };
  const Json::Value v = ParseJsonRecords(text, shapes.root, sink);
  // Every element but the last is handed over; the last stays in the array.
  ASSERT_EQ(handed.size(), 6u);
  EXPECT_EQ(handed[0]["info"]["path"].asString(), "/a");
  EXPECT_EQ(handed[1]["name"].asString(), "bA");
  // Members the shape leaves out go, but for an object's last one (the reader would see a
  // trailing comma in its place).
  EXPECT_FALSE(handed[0].isMember("x"));
  EXPECT_FALSE(handed[0]["info"].isMember("mode"));
  EXPECT_FALSE(handed[1].isMember("extra"));
  ASSERT_TRUE(v["list"].isArray());
  ASSERT_EQ(v["list"].size(), 1u);
  EXPECT_EQ(v["list"][0]["name"].asString(), "last");
  EXPECT_EQ(v["head"]["version"].asString(), "5.0");
  EXPECT_FALSE(v["head"].isMember("deviceName"));
  EXPECT_FALSE(v.isMember("junk"));
  // Line breaks stay where they were; what went is white space.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
            std::count(kSample.begin(), kSample.end(), '\n'));
  EXPECT_EQ(text.find("between"), std::string::npos);
  EXPECT_EQ(text.find("deep"), std::string::npos);
}

TEST(ParseJsonRecords, SeesWhatTheWholeTreeShows) {
  JsonViewShapes shapes;
  const std::string deep = std::string(1200, '[') + std::string(1200, ']');
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"the sample", kSample},
      {"a byte order mark", "\xEF\xBB\xBF" + kSample},
      {"trailing commas", "{\"list\": [{\"name\": \"a\"}, {\"name\": \"b\"},], \"z\": 1,}"},
      {"a member named twice, the last counts",
       "{\"list\": [{\"name\": \"1\"}, {\"name\": \"2\"}], \"list\": [{\"name\": \"3\"}, 4]}"},
      {"a member named twice, the second refused at its first token",
       "{\"list\": [{\"name\": \"1\"}, {\"name\": \"2\"}, 3], \"list\": /* c */ Z}"},
      {"a member named twice, the second a string that does not decode",
       "{\"list\": [{\"name\": \"1\"}, {\"name\": \"2\"}, 3], \"list\": \"\\x\"}"},
      {"a member named twice, the second an array refused on the way",
       "{\"list\": [{\"name\": \"1\"}, {\"name\": \"2\"}, 3], \"list\": [{\"name\": 4}, 5, ]]}"},
      {"a member named twice, the second after the damage",
       "{\"list\": [{\"name\": \"1\"}, {\"name\": \"2\"}], \"x\": bad, \"list\": [5, 6]}"},
      {"an escaped member name", "{\"l\\u0069st\": [{\"name\": \"e\"}, {\"name\": \"f\"}]}"},
      {"numeric names", "{1: [2, 3], \"list\": [{1.5: 2, \"name\": 1}, {-: 0}, 3]}"},
      {"damage inside an element",
       "{\"list\": [{\"name\": \"a\"}, {\"name\": \"b\", \"size\": 1, \"x\": nul}, {\"name\": "
       "\"c\"}]}"},
      {"damage in an unused member",
       "{\"a\": [1, 2, {\"b\": [3, tru]}], \"list\": [{\"name\": 1}]}"},
      {"a missing comma", "{\"list\": [{\"name\": \"a\"} {\"name\": \"b\"}]}"},
      {"a comment, then any token for the separator",
       "{\"a\": 1 /* c */ 5 \"list\": [{\"name\": \"q\"}, {\"name\": \"r\"}]}"},
      {"a comment between a name and its colon", "{\"list\" /* c */ : [1, 2]}"},
      {"a comment before a trailing bracket", "{\"list\": [1, 2, /* c */ ]}"},
      {"a comment that only seems to close at once",
       "{\"list\": [{\"name\": 1}, /*/ {\"name\": 2}, */ {\"name\": 3}, 4]}"},
      {"an unterminated comment", "{\"list\": [1, 2 /* c ]}"},
      {"line comments with CR and CR LF", "{\"list\": [1, // a\r 2, // b\r\n 3]}"},
      {"a NUL byte", std::string("{\"list\": [1, 2,\0 3]}", 20)},
      {"nesting past the reader's limit", "{\"list\": [1, 2], \"junk\": " + deep + "}"},
      {"nesting past the limit inside an element", "{\"list\": [{\"name\": 1}, " + deep + ", 3]}"},
      {"bad escapes",
       "{\"list\": [\"\\x\", {\"name\": \"\\ud800\"}], \"head\": {\"version\": \"\\q\"}}"},
      {"numbers the reader cuts", "{\"list\": [1e, 2], \"size\": -}"},
      {"single quotes", "{\"list\": [1, 'a']}"},
      {"an array for the header, an object for the list",
       "{\"head\": [\"version\"], \"list\": {\"name\": [1, 2]}}"},
      {"not an object", "[{\"list\": [1, 2]}, 3]"},
      {"empty containers", "{\"list\": [], \"head\": {}, \"x\": [ ], \"y\": { }}"},
      {"text after the value", "{\"list\": [1, 2]} {\"list\": 3}"},
      {"only white space", " \n "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read whole = Whole(c.text, shapes.root);
    const Read records = ByRecords(c.text, shapes.root);
    EXPECT_EQ(records.seen, whole.seen);
    EXPECT_EQ(records.printed, whole.printed);
  }
}

TEST(ParseJsonRecords, EveryCutAndEveryChangedByteOfTheSample) {
  JsonViewShapes shapes;
  for (size_t n = 0; n <= kSample.size(); ++n) {
    const std::string cut = kSample.substr(0, n);
    const Read whole = Whole(cut, shapes.root);
    const Read records = ByRecords(cut, shapes.root);
    ASSERT_EQ(records.seen, whole.seen) << "cut at " << n;
    ASSERT_EQ(records.printed, whole.printed) << "cut at " << n;
  }
  for (size_t i = 0; i < kSample.size(); ++i) {
    for (char c : std::string("\"\\/*,:[]{} \n\rx1-e\0", 19)) {
      std::string changed = kSample;
      changed[i] = c;
      const Read whole = Whole(changed, shapes.root);
      const Read records = ByRecords(changed, shapes.root);
      ASSERT_EQ(records.seen, whole.seen) << "byte " << i << " as " << static_cast<int>(c);
      ASSERT_EQ(records.printed, whole.printed) << "byte " << i << " as " << static_cast<int>(c);
    }
  }
}

}  // namespace
