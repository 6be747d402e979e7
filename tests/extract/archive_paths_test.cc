// The record of an archive's paths must answer as a map from the whole path (its leading '/'
// left out) to the entry name and the counted mark, however it stores them.
#include "extract/archive_paths.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>

namespace {

FPath P(const char16_t* text) { return FPath(std::u16string(text)); }

TEST(ArchivePaths, PathsAndNamesAsTheyWereRecorded) {
  struct Case {
    const char16_t* recorded;
    const char* name;
    const char16_t* asked;
    bool found;
    const char* sameName;  // a name that must match, or null
    const char* otherName;  // a name that must not
  };
  const Case cases[] = {
      {u"m/a/b.txt", "m/a/b.txt", u"m/a/b.txt", true, "m/a/b.txt", "m/a/b.txt~"},
      {u"m/a/b.txt", "./m/a/b.txt", u"m/a/b.txt", true, "./m/a/b.txt", "m/a/b.txt"},
      {u"a", "a", u"/a", true, "a", "/a"},        // joined to the folder, "/a" is "a"
      {u"/a", "/a", u"a", true, "/a", "a"},
      {u"a/b", "a/b", u"a//b", false, nullptr, nullptr},
      {u"a/b", "a/b", u"a/B", false, nullptr, nullptr},
      {u"a/b", "a/b", u"b", false, nullptr, nullptr},
      {u"ab", "ab", u"a/b", false, nullptr, nullptr},
      {u"d/\u00e9t\u00e9", "d/\xc3\xa9t\xc3\xa9", u"d/\u00e9t\u00e9", true, "d/\xc3\xa9t\xc3\xa9",
       "d/ete"},
      {u"d/x", "d\\x", u"d/x", true, "d\\x", "d/x"},  // a name sanitised into the path
      {u"d/x", "d/x/", u"d/x", true, "d/x/", "d/x"},
      {u"x", "", u"x", true, "", "x"},
  };
  for (const Case& c : cases) {
    ArchivePaths paths;
    paths.Record(P(u"other/folder/file"), "other/folder/file");
    const ArchivePaths::Index index = paths.Record(P(c.recorded), c.name);
    const ArchivePaths::Index found = paths.Find(P(c.asked));
    SCOPED_TRACE(c.name);
    ASSERT_EQ(found != ArchivePaths::kNone, c.found);
    if (!c.found) continue;
    EXPECT_EQ(found, index);
    EXPECT_TRUE(paths.SameName(found, c.sameName));
    EXPECT_FALSE(paths.SameName(found, c.otherName));
  }
}

TEST(ArchivePaths, RecordingAgainKeepsOneRecordWithTheNewName) {
  ArchivePaths paths;
  const auto first = paths.Record(P(u"m/f"), "m/f");
  paths.SetCounted(first, true);
  const auto again = paths.Record(P(u"m/f"), "./m/f");
  EXPECT_EQ(again, first);
  EXPECT_EQ(paths.size(), 1u);
  EXPECT_FALSE(paths.Counted(again));  // not counted until this entry is
  EXPECT_TRUE(paths.SameName(again, "./m/f"));
  EXPECT_FALSE(paths.SameName(again, "m/f"));
  paths.Record(P(u"m/f"), "m/f");
  EXPECT_TRUE(paths.SameName(again, "m/f"));
  EXPECT_FALSE(paths.SameName(again, "./m/f"));
}

// Random paths of few folders and leaves (so that they repeat, differ by a slash, and erased
// ones come back) against a plain map of whole paths.
TEST(ArchivePaths, AnswersAsAMapOfWholePaths) {
  std::mt19937 random(7);
  const char16_t* folders[] = {u"", u"/", u"m", u"m/", u"/m", u"m/a", u"m/a/", u"m//a", u"n/a"};
  const char16_t* leaves[] = {u"f", u"g", u"f~2", u"\u00e9", u"ff", u""};
  const char* names[] = {"f", "./f", "other"};
  struct Model {
    std::string name;
    bool counted;
  };
  for (int round = 0; round < 20; ++round) {
    ArchivePaths paths;
    std::map<std::u16string, Model> model;
    const auto normal = [](const FPath& path) {
      std::u16string text = path.Text();
      return text.substr(std::min(text.find_first_not_of(u'/'), text.size()));
    };
    for (int step = 0; step < 3000; ++step) {
      const std::u16string folder = folders[random() % std::size(folders)];
      std::u16string text = folder.empty() ? std::u16string() : folder + u"/";
      if (folder == u"") text.clear();
      text += leaves[random() % std::size(leaves)];
      const FPath path(text);
      const auto found = paths.Find(path);
      const auto modelled = model.find(normal(path));
      ASSERT_EQ(found != ArchivePaths::kNone, modelled != model.end()) << step;
      if (found != ArchivePaths::kNone) {
        for (const char* n : names) {
          EXPECT_EQ(paths.SameName(found, n), modelled->second.name == n);
        }
        EXPECT_EQ(paths.Counted(found), modelled->second.counted);
      }
      switch (random() % 4) {
        case 0:
        case 1: {
          const std::string name = random() % 2 ? std::string(path.ToUtf8()) : names[random() % 3];
          const auto index = paths.Record(path, name);
          const bool counted = random() % 2;
          paths.SetCounted(index, counted);
          model[normal(path)] = {name, counted};
          break;
        }
        case 2:
          paths.Erase(path);
          model.erase(normal(path));
          break;
        default:
          break;
      }
      ASSERT_EQ(paths.size(), model.size());
    }
  }
}

// Many records (the table grows, records lie in several chunks) keep their indexes and names.
TEST(ArchivePaths, ManyRecordsKeepTheirIndexes) {
  ArchivePaths paths;
  std::vector<ArchivePaths::Index> indexes;
  const auto pathOf = [](int i) {
    return FPath::FromUtf8("m/d" + std::to_string(i % 97) + "/file_" + std::to_string(i));
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string name = i % 3 ? pathOf(i).ToUtf8() : "./x" + std::to_string(i);
    indexes.push_back(paths.Record(pathOf(i), name));
    paths.SetCounted(indexes.back(), i % 2);
  }
  for (int i = 0; i < 20000; i += 7) paths.Erase(pathOf(i));
  for (int i = 0; i < 20000; ++i) {
    const auto found = paths.Find(pathOf(i));
    if (i % 7 == 0) {
      EXPECT_EQ(found, ArchivePaths::kNone);
      continue;
    }
    ASSERT_EQ(found, indexes[i]);
    EXPECT_EQ(paths.Counted(found), i % 2 == 1);
    EXPECT_TRUE(paths.SameName(found, i % 3 ? pathOf(i).ToUtf8() : "./x" + std::to_string(i)));
  }
  paths.Clear();
  EXPECT_EQ(paths.size(), 0u);
  EXPECT_EQ(paths.Find(pathOf(1)), ArchivePaths::kNone);
}

}  // namespace
