// The packed module table must answer what the table of FStrings it replaces answered: the same
// records, the same first-insert-wins, and the same iteration order (what `list` and `info`
// print follows it).
#include "base/module_table.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

auto Fields(const HWBACKUP_MODULEINFO& m) {
  return std::tie(m.name, m.appName, m.bundleVersionName, m.moduleType, m.instanceName, m.encMsgV3,
                  m.checkMsgV3, m.encryptionSalt, m.encryptionIv, m.sourceTable);
}

// A record whose every field differs from the others and from other records', with lengths
// around the packed length's byte boundaries.
HWBACKUP_MODULEINFO Record(const std::string& name, size_t i) {
  HWBACKUP_MODULEINFO m;
  m.name = name;
  m.appName = i % 3 == 0 ? std::string() : "app " + std::to_string(i);
  m.bundleVersionName = std::string(i % 7 == 0 ? 127 : i % 7 == 1 ? 128 : i % 5, 'v');
  m.moduleType = "type" + std::to_string(i % 4);
  m.instanceName = i % 11 == 0 ? std::string(20000, 'i') : std::string();
  m.encMsgV3 = std::string(96, static_cast<char>('a' + i % 26));
  m.checkMsgV3 = std::string("with\0nul", 8) + std::to_string(i);
  m.encryptionSalt = "salt" + std::to_string(i);
  m.encryptionIv = "iv" + std::to_string(i);
  // Past 255 distinct tables the names are kept in the records themselves.
  m.sourceTable = i < 600 ? "table" + std::to_string(i) : "BackupFileModuleInfo";
  return m;
}

TEST(ModuleTable, AnswersWhatTheTableOfStringsAnswered) {
  struct Insert {
    std::string key;
    HWBACKUP_MODULEINFO module;
  };
  std::vector<Insert> inserts;
  for (size_t i = 0; i < 5000; ++i) {
    const std::string name = "com.example.m" + std::to_string(i * 7919 % 5003);
    inserts.push_back({name, Record(name, i)});
    // A name met again, with another record: the first one stays.
    if (i % 13 == 0) inserts.push_back({name, Record(name + "x", i + 1)});
    // A key other than the record's name, and the empty key.
    if (i % 97 == 0) inserts.push_back({"key" + std::to_string(i), Record("other", i)});
  }
  inserts.push_back({"", Record("", 1)});

  FBaseMap<FString, HWBACKUP_MODULEINFO> strings;
  ModuleTable packed;
  for (const Insert& in : inserts) {
    ASSERT_EQ(packed.Insert(in.key, in.module), strings.Insert(in.key, in.module)) << in.key;
  }
  ASSERT_EQ(packed.size(), strings.size());
  auto want = strings.begin();
  for (const auto& [key, module] : packed) {
    ASSERT_NE(want, strings.end());
    ASSERT_EQ(key, want->first);
    EXPECT_EQ(Fields(module), Fields(want->second)) << key;
    const auto found = packed.Find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(Fields(*found), Fields(want->second)) << key;
    ++want;
  }
  EXPECT_EQ(want, strings.end());
  EXPECT_EQ(packed.Find("com.example.missing"), nullptr);
  EXPECT_FALSE(packed.Contains("com.example.missing"));

  // A table moved keeps its records where they were packed.
  ModuleTable moved = std::move(packed);
  const auto found = moved.Find(inserts.front().key);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(Fields(*found), Fields(inserts.front().module));
  EXPECT_EQ(moved.size(), strings.size());
}

TEST(ModuleList, KeepsEveryRecordInOrder) {
  ModuleList list;
  std::vector<HWBACKUP_MODULEINFO> records;
  for (size_t i = 0; i < 3000; ++i) records.push_back(Record("m" + std::to_string(i % 1000), i));
  for (const HWBACKUP_MODULEINFO& m : records) list.Append(m);
  ASSERT_EQ(list.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(Fields(list[i]), Fields(records[i])) << i;
}

}  // namespace
