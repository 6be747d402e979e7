#include "descriptors/json_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

FPath P(const std::filesystem::path& p) { return FPath::FromAnsi(p.string()); }

struct Parsed {
  Json::Value value;
  std::string printed;
};

Parsed Parse(const std::string& text) {
  ::testing::internal::CaptureStdout();
  Json::Value v = ParseJson(text.data(), text.size());
  return {v, ::testing::internal::GetCapturedStdout()};
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(ParseJson, EmptyInputIsNullAndSilent) {
  Parsed p = Parse("");
  EXPECT_TRUE(p.value.isNull());
  EXPECT_EQ(p.printed, "");
  EXPECT_TRUE(ParseJson(nullptr, 0).isNull());
}

TEST(ParseJson, ReaderSettings) {
  // Default builder settings (comments, trailing commas, extra text after the value) plus
  // numeric object keys.
  struct Case {
    const char* what;
    const char* text;
    const char* member;
    const char* expected;
  } cases[] = {
      {"numeric key", "{1: \"one\", \"b\": 2}", "1", "one"},
      {"negative numeric key", "{-2: \"minus\"}", "-2", "minus"},
      {"comment", "{/* c */ \"a\": \"x\" // tail\n}", "a", "x"},
      {"trailing comma", "{\"a\": \"x\",}", "a", "x"},
      {"text after the value", "{\"a\": \"x\"} trailing", "a", "x"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.text);
    EXPECT_EQ(p.printed, "") << c.what;
    ASSERT_TRUE(p.value.isObject()) << c.what;
    EXPECT_EQ(p.value[c.member].asString(), c.expected) << c.what;
  }
}

TEST(ParseJson, SyntaxErrorPrintsAndKeepsThePartialValue) {
  Parsed p = Parse("{\"list\": [1, 2, {\"k\": \"v\"}], \"next\": ]");
  EXPECT_TRUE(StartsWith(p.printed, "json parse err:")) << p.printed;
  EXPECT_TRUE(EndsWith(p.printed, " \n")) << p.printed;
  EXPECT_GT(p.printed.size(), std::string("json parse err: \n").size());  // carries the reason
  ASSERT_TRUE(p.value.isObject());
  ASSERT_TRUE(p.value["list"].isArray());
  EXPECT_EQ(p.value["list"].size(), 3u);
  EXPECT_EQ(p.value["list"][2]["k"].asString(), "v");

  // Single quotes are not allowed by default.
  Parsed q = Parse("{'a': 1}");
  EXPECT_TRUE(StartsWith(q.printed, "json parse err:")) << q.printed;
}

TEST(ParseJson, ReaderExceptionPrintsAndKeepsThePartialValue) {
  // Nesting beyond the reader's stack limit is thrown, not reported.
  std::string deep = "{\"a\": 1, \"b\": " + std::string(5000, '[');
  Parsed p = Parse(deep);
  EXPECT_TRUE(StartsWith(p.printed, "json parse exception:")) << p.printed;
  EXPECT_TRUE(EndsWith(p.printed, ".\n")) << p.printed;
  ASSERT_TRUE(p.value.isObject());
  EXPECT_EQ(p.value["a"].asInt(), 1);
}

TEST(ReadJsonFile, ReadsWholeFileOrAnswersNull) {
  forge::TempDir dir;
  forge::WriteDescriptorFile(dir / "doc.json", "{\"name\": \"m\", \"end\": true}");
  std::filesystem::create_directory(dir / "folder.json");
  forge::WriteDescriptorFile(dir / "empty.json", "");

  ::testing::internal::CaptureStdout();
  Json::Value v = ReadJsonFile(P(dir / "doc.json"));
  Json::Value missing = ReadJsonFile(P(dir / "absent.json"));
  Json::Value folder = ReadJsonFile(P(dir / "folder.json"));
  Json::Value empty = ReadJsonFile(P(dir / "empty.json"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  ASSERT_TRUE(v.isObject());
  EXPECT_EQ(v["name"].asString(), "m");
  EXPECT_TRUE(v["end"].asBool());
  EXPECT_TRUE(missing.isNull());
  EXPECT_TRUE(folder.isNull());
  EXPECT_TRUE(empty.isNull());
}

}  // namespace
