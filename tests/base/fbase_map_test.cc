#include "base/fbase_map.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/fstring.h"

namespace {

TEST(FBaseMap, InsertKeepsTheFirstValue) {
  FBaseMap<FString, int> map;
  EXPECT_TRUE(map.Insert("com.tencent.mm", 1));
  EXPECT_FALSE(map.Insert("com.tencent.mm", 2));
  ASSERT_NE(map.Find("com.tencent.mm"), nullptr);
  EXPECT_EQ(*map.Find("com.tencent.mm"), 1);
  EXPECT_EQ(map.Find("com.tencent.MM"), nullptr) << "keys compare byte for byte";
  EXPECT_EQ(map.size(), 1u);
}

TEST(FString, HashIsFnv1a64) {
  struct Case {
    std::string text;
    uint64_t hash;
  } cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
      {std::string("\0", 1), 0xaf63bd4c8601b7dfULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::hash<FString>()(FString(c.text)), c.hash) << c.text;
  }
}

}  // namespace
