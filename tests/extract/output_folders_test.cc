// The folders an extraction keeps open between entries: files land where their paths say
// whatever the order of the entries, nothing reaches through a folder swapped for a link while
// it is held, and nothing is held beyond the archive.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "archive_test_util.h"
#include "extract/output_file.h"
#include "forge/temp_dir.h"

namespace {

using namespace archive_test;
using forge::TarEntry;
using forge::TarFormat;

TEST(OutputFolders, EntriesGoingBackAndForthBetweenFoldersLandWhereTheyBelong) {
  forge::TempDir tmp;
  ArchiveExtractor extractor;
  const std::vector<TarEntry> entries = {
      TarEntry::File("a/x", "1"),   TarEntry::File("a/y", "2"),     TarEntry::File("b/x", "3"),
      TarEntry::File("a/z", "4"),   TarEntry::File("a/b/x", "5"),   TarEntry::File("top", "6"),
      TarEntry::File("a/b/y", "7"), TarEntry::File("b/a/b/x", "8"), TarEntry::File("a/w", "9"),
  };
  EXPECT_EQ(ExtractViaFile(extractor, tmp / "a.tar", TarFormat::Ustar, entries, tmp / "out"), 9u);
  EXPECT_EQ(Tree(tmp / "out"), (std::map<std::string, std::string>{{"a/x", "1"},
                                                                    {"a/y", "2"},
                                                                    {"b/x", "3"},
                                                                    {"a/z", "4"},
                                                                    {"a/b/x", "5"},
                                                                    {"top", "6"},
                                                                    {"a/b/y", "7"},
                                                                    {"b/a/b/x", "8"},
                                                                    {"a/w", "9"}}));
}

TEST(OutputFolders, AFolderSwappedForALinkMeanwhileLeadsNowhereOutside) {
  forge::TempDir tmp;
  fs::create_directories(tmp / "outside");
  bool swapped = false;
  // Once d/a.txt is written, d is moved away and a link to the outside folder takes its name.
  auto swap = [&](const FPath&, bool) {
    if (std::exchange(swapped, true)) return;
    fs::rename(tmp / "out" / "d", tmp / "moved");
    fs::create_symlink(tmp / "outside", tmp / "out" / "d");
  };
  ArchiveExtractor extractor;
  ExtractViaFile(extractor, tmp / "a.tar", TarFormat::Ustar,
                 {TarEntry::File("d/a.txt", "a"), TarEntry::File("d/b.txt", "b"),
                  TarEntry::File("d/e/c.txt", "c")},
                 tmp / "out", swap);
  EXPECT_TRUE(swapped);
  EXPECT_TRUE(Tree(tmp / "outside").empty());
}

TEST(OutputFolders, NothingIsHeldBeyondOneArchive) {
  forge::TempDir tmp;
  const std::vector<TarEntry> entries = {TarEntry::File("d/a.txt", "a"),
                                         TarEntry::File("d/b.txt", "b")};
  ASSERT_TRUE(forge::WriteTarFile(tmp / "a.tar", TarFormat::Ustar, entries));
  // The output folder is removed and made again between two extractions on one thread: the
  // second must not write into the folders of the first.
  for (int run = 0; run < 2; ++run) {
    fs::remove_all(tmp / "out");
    ArchiveExtractor extractor;
    ASSERT_TRUE(extractor.OpenFile(P(tmp / "a.tar")));
    EXPECT_EQ(extractor.ExtractEntries(P(tmp / "out"), {}, {}), 2u) << "run " << run;
    EXPECT_EQ(Tree(tmp / "out"),
              (std::map<std::string, std::string>{{"d/a.txt", "a"}, {"d/b.txt", "b"}}))
        << "run " << run;
  }
}

TEST(OutputFolders, ScopesNestAndTheOuterOneStillWorksAfterwards) {
  forge::TempDir tmp;
  OutputFolderScope outer;
  OutputFile file;
  ASSERT_TRUE(file.Open(P(tmp / "out"), P("d/a.txt"), false));
  ASSERT_TRUE(file.WriteAt(0, "a", 1));
  ASSERT_TRUE(file.Close());
  {
    OutputFolderScope inner;
    ASSERT_TRUE(file.Open(P(tmp / "other"), P("d/b.txt"), false));
    ASSERT_TRUE(file.Close());
  }
  fs::remove_all(tmp / "other");
  ASSERT_TRUE(file.Open(P(tmp / "out"), P("d/c.txt"), false));
  ASSERT_TRUE(file.WriteAt(0, "c", 1));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(Tree(tmp / "out"),
            (std::map<std::string, std::string>{{"d/a.txt", "a"}, {"d/c.txt", "c"}}));
  EXPECT_FALSE(fs::exists(tmp / "other"));
}

// A file made in a folder keeps its own hold on it: once the scope has moved on to other folders
// (or there is no scope), taking the file back or renaming it still happens in its folder.
TEST(OutputFolders, AFileStillReachesItsFolderAfterTheScopeMovedOn) {
  struct Case {
    const char* name;
    bool scoped;
    bool rename;  // CloseAs, else Discard
  };
  const Case cases[] = {
      {"scoped discard", true, false},
      {"scoped rename", true, true},
      {"unscoped discard", false, false},
      {"unscoped rename", false, true},
  };
  for (const Case& c : cases) {
    forge::TempDir tmp;
    std::optional<OutputFolderScope> scope;
    if (c.scoped) scope.emplace();
    OutputFile held, other;
    ASSERT_TRUE(held.Open(P(tmp / "out"), P("d/e/part.tmp"), false)) << c.name;
    ASSERT_TRUE(held.WriteAt(0, "held", 4)) << c.name;
    // Files in other folders, so that the folder cache lets go of d/e.
    for (const char* path : {"x/y/one", "z/two", "three"}) {
      ASSERT_TRUE(other.Open(P(tmp / "out"), P(path), false)) << c.name << " " << path;
      ASSERT_TRUE(other.Close()) << c.name << " " << path;
    }
    std::map<std::string, std::string> expected = {
        {"x/y/one", ""}, {"z/two", ""}, {"three", ""}};
    if (c.rename) {
      EXPECT_TRUE(held.CloseAs("final")) << c.name;
      expected["d/e/final"] = "held";
    } else {
      held.Discard();
    }
    EXPECT_EQ(Tree(tmp / "out"), expected) << c.name;
  }
}

}  // namespace
