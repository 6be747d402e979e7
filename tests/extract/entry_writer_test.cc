// What an entry turns into on disk: which entries are written, confinement to the output folder,
// data, times, and what happens when data or the disk fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <regex>
#include <string>
#include <utility>

#include "archive_test_util.h"
#include "forge/temp_dir.h"

namespace {

using namespace archive_test;
using forge::TarEntry;
using forge::TarEntryType;
using forge::TarFormat;

TEST(WriteEntry, OnlyFilesAreWrittenAndCountedUnlessFoldersAreAskedFor) {
  const std::vector<TarEntry> entries = {
      TarEntry::File("f.txt", "file"),
      TarEntry::Folder("d/"),
      TarEntry::Folder("empty/"),
      TarEntry::File("d/in.txt", "inside"),
      TarEntry::Node(TarEntryType::Symlink, "lnk", "/etc/passwd"),
      TarEntry::Node(TarEntryType::HardLink, "hl", "f.txt"),
      TarEntry::Node(TarEntryType::CharDevice, "dev"),
      TarEntry::Node(TarEntryType::Fifo, "fifo"),
  };
  struct Case {
    bool withDirectories;
    uint64_t count;
    bool emptyFolderMade;
  } cases[] = {{false, 2, false}, {true, 4, true}};
  for (const Case& c : cases) {
    forge::TempDir tmp;
    ArchiveExtractor extractor;
    extractor.withDirectories = c.withDirectories;
    EXPECT_EQ(ExtractViaFile(extractor, tmp / "a.tar", TarFormat::Pax, entries, tmp / "out"),
              c.count);
    EXPECT_EQ(Tree(tmp / "out"),
              (std::map<std::string, std::string>{{"f.txt", "file"}, {"d/in.txt", "inside"}}));
    EXPECT_EQ(fs::is_directory(tmp / "out" / "empty"), c.emptyFolderMade);
  }
}

TEST(WriteEntry, NeverWritesThroughASymbolicLink) {
  struct Case {
    const char* what;
    const char* linkName;    // made in the output folder before extracting
    const char* linkTarget;  // relative to the outside folder
    const char* entry;
    uint64_t count;
    std::map<std::string, std::string> out;  // the output folder afterwards
  } cases[] = {
      {"folder link on the way", "sub", ".", "sub/target.txt", 0, {{"sub", "->"}}},
      {"deeper folder link", "a", ".", "a/c/d.txt", 0, {{"a", "->"}}},
      {"file link replaced", "file.txt", "target.txt", "file.txt", 1, {{"file.txt", "new"}}},
      {"dangling link replaced", "dangling", "created.txt", "dangling", 1, {{"dangling", "new"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    fs::create_directories(tmp / "out");
    WriteAll(outside / "target.txt", "precious");
    fs::create_symlink(outside / c.linkTarget, tmp / "out" / c.linkName);

    ArchiveExtractor extractor;
    EXPECT_EQ(ExtractViaFile(extractor, tmp / "a.tar", TarFormat::Ustar,
                             {TarEntry::File(c.entry, "new")}, tmp / "out"),
              c.count);
    EXPECT_EQ(Tree(outside), (std::map<std::string, std::string>{{"target.txt", "precious"}}));
    EXPECT_FALSE(fs::exists(outside / "c"));
    std::map<std::string, std::string> expected = c.out;
    for (auto& [name, data] : expected) {
      if (data == "->") data += (outside / c.linkTarget).string();
    }
    EXPECT_EQ(Tree(tmp / "out"), expected);
  }
}

TEST(WriteEntry, AnOutputFolderThatIsALinkIsTheUsersChoice) {
  forge::TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_symlink(tmp / "real", tmp / "out");
  ArchiveExtractor extractor;
  EXPECT_EQ(ExtractViaFile(extractor, tmp / "a.tar", TarFormat::Ustar,
                           {TarEntry::File("d/a.txt", "a")}, tmp / "out"),
            1u);
  EXPECT_EQ(ReadAll(tmp / "real" / "d" / "a.txt"), "a");
}

TEST(WriteEntry, AnEntryContinuesOnlyTheFileThisRunMade) {
  // x.txt is split across two part archives. Between them its name may come to lead elsewhere:
  // a link or a hard link to a file outside, or a file put in its place. The second part then
  // makes a new file; nothing is written through the name.
  struct Case {
    const char* what;
    std::function<void(const fs::path& x, const fs::path& precious)> swap;
    std::string x;
  } cases[] = {
      {"left as it was", [](const fs::path&, const fs::path&) {}, "firstsecond"},
      {"a link",
       [](const fs::path& x, const fs::path& precious) {
         fs::remove(x);
         fs::create_symlink(precious, x);
       },
       "second"},
      {"a hard link",
       [](const fs::path& x, const fs::path& precious) {
         fs::remove(x);
         fs::create_hard_link(precious, x);
       },
       "second"},
      {"another file",
       [](const fs::path& x, const fs::path&) {
         fs::remove(x);
         WriteAll(x, "planted");
       },
       "second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    WriteAll(tmp / "precious.txt", "precious");
    auto extractor = ArchiveExtractor::ForBackupHandler();
    extractor.BeginModule();
    EXPECT_EQ(ExtractViaFile(extractor, tmp / "1.tar", TarFormat::Ustar,
                             {TarEntry::File("x.txt", "first")}, tmp / "out"),
              1u);
    c.swap(tmp / "out" / "x.txt", tmp / "precious.txt");
    EXPECT_EQ(ExtractViaFile(extractor, tmp / "2.tar", TarFormat::Ustar,
                             {TarEntry::File("x.txt", "second")}, tmp / "out"),
              1u);
    EXPECT_EQ(ReadAll(tmp / "precious.txt"), "precious");
    EXPECT_EQ(Tree(tmp / "out"), (std::map<std::string, std::string>{{"x.txt", c.x}}));
  }
}

TEST(WriteEntry, OnePathMetTwiceInOneArchive) {
  // Appending joins only the first entry of an archive to the last file of the archive before.
  // Within one archive a name met again is a later version of the same file (counted once);
  // different names that become one path keep both files.
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::map<std::string, std::string> files;
    uint64_t count;
    std::string said;
    // The files written under another name, as the run result tells them: where each went, its
    // name in the archive, and why.
    std::vector<std::array<std::string, 3>> renamed;
  } cases[] = {
      {"the same name twice",
       {TarEntry::File("d/x.txt", "old"), TarEntry::File("a.txt", "a"),
        TarEntry::File("d/x.txt", "new")},
       {{"d/x.txt", "new"}, {"a.txt", "a"}},
       2,
       "",
       {}},
      {"the same name twice in a row",
       {TarEntry::File("x.txt", "old"), TarEntry::File("x.txt", "new")},
       {{"x.txt", "new"}},
       1,
       "",
       {}},
      {"line breaks the sanitising maps alike",
       {TarEntry::File("a\nb", "1"), TarEntry::File("a\rb", "2"), TarEntry::File("a_b~2", "3")},
       {{"a_b", "1"}, {"a_b~2", "2"}, {"a_b~2~2", "3"}},
       3,
       "entry renamed, its path was taken(a_b -> a_b~2). \n"
       "entry renamed, its path was taken(a_b~2 -> a_b~2~2). \n",
       {{"a_b~2", "a\rb", "its path was taken(a_b)"},
        {"a_b~2~2", "a_b~2", "its path was taken(a_b~2)"}}},
      {"characters Windows refuses",
       {TarEntry::File("q?", "1"), TarEntry::File("q*", "2"), TarEntry::File("q|", "3")},
       {{"q_", "1"}, {"q_~2", "2"}, {"q_~3", "3"}},
       3,
       "entry renamed, its path was taken(q_ -> q_~2). \n"
       "entry renamed, its path was taken(q_ -> q_~3). \n",
       {{"q_~2", "q*", "its path was taken(q_)"}, {"q_~3", "q|", "its path was taken(q_)"}}},
      {"names that do not convert",
       {TarEntry::File("\xff.txt", "1"), TarEntry::File("\xfe.txt", "2")},
       {{"\xef\xbf\xbd.txt", "1"}, {"\xef\xbf\xbd.txt~2", "2"}},
       2,
       "entry renamed, its path was taken(\xef\xbf\xbd.txt -> \xef\xbf\xbd.txt~2). \n",
       {{"\xef\xbf\xbd.txt~2", "\xfe.txt", "its path was taken(\xef\xbf\xbd.txt)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool handlers : {false, true}) {
      forge::TempDir tmp;
      ArchiveExtractor fresh;
      auto handlerInstance = ArchiveExtractor::ForBackupHandler();
      ArchiveExtractor& extractor = handlers ? handlerInstance : fresh;
      RunItems items(P(tmp / "out"));
      extractor.items = &items;
      extractor.source = P(tmp / "a.tar");
      extractor.BeginModule();
      testing::internal::CaptureStdout();
      EXPECT_EQ(ExtractViaFile(extractor, tmp / "a.tar", TarFormat::Pax, c.entries, tmp / "out"),
                c.count);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said);
      EXPECT_EQ(Tree(tmp / "out"), c.files);
      std::vector<std::array<std::string, 3>> renamed;
      for (const RunItem& item : items.Items()) {
        EXPECT_EQ(item.kind, RunItem::Kind::kRenamed) << item.reason;
        EXPECT_EQ(item.moduleFile, P(tmp / "a.tar"));
        renamed.push_back({item.path.ToUtf8(), item.entry, item.reason});
      }
      EXPECT_EQ(renamed, c.renamed);
    }
  }
}

TEST(WriteEntry, FilesGetTheEntryTimes) {
  struct Case {
    TarFormat format;
    std::optional<int64_t> mtime, birthtime, ctime;
    int64_t modified, accessed;
  } cases[] = {
      {TarFormat::Ustar, 1000000000, {}, {}, 1000000000, 1000000000},
      {TarFormat::GnuTar, 4102444800, {}, {}, 4102444800, 4102444800},  // 2100: past 32 bits
      {TarFormat::Pax, 1000000000, 500000000, {}, 1000000000, 500000000},
      {TarFormat::Pax, 1000000000, 500000000, 700000000, 1000000000, 700000000},
      {TarFormat::Pax, -86400, {}, {}, -86400, -86400},  // before 1970
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mtime " << c.mtime.value_or(0) << " birth "
                                    << c.birthtime.value_or(0) << " ctime " << c.ctime.value_or(0));
    forge::TempDir tmp;
    TarEntry e = TarEntry::File("t.txt", "times");
    e.mtime = c.mtime;
    e.birthtime = c.birthtime;
    e.ctime = c.ctime;
    ArchiveExtractor extractor;
    ASSERT_EQ(ExtractViaFile(extractor, tmp / "a.tar", c.format, {e}, tmp / "out"), 1u);
    EXPECT_EQ(ModifiedTime(tmp / "out" / "t.txt"), c.modified);
    EXPECT_EQ(AccessTime(tmp / "out" / "t.txt"), c.accessed);
  }
}

TEST(WriteEntry, AnEntryWithoutTimesKeepsTheTimeOfWriting) {
  forge::TempDir tmp;
  const time_t before = time(nullptr);
  ArchiveExtractor extractor;
  ASSERT_EQ(ExtractViaFile(extractor, tmp / "a.tar", TarFormat::Ustar,
                           {TarEntry::File("t.txt", "x")}, tmp / "out"),
            1u);
  EXPECT_GE(ModifiedTime(tmp / "out" / "t.txt"), before);
}

TEST(WriteEntry, SparseEntriesKeepTheirHolesInPlace) {
  forge::TempDir tmp;
  std::string data(3 << 20, '\0');
  data.replace(0, 64 << 10, std::string(64 << 10, 'h'));
  data.replace(2 << 20, 64 << 10, std::string(64 << 10, 'w'));
  TarEntry e = TarEntry::File("sparse.bin", data);
  e.sparseData = {{0, 64 << 10}, {2 << 20, 64 << 10}};  // the last MiB is a trailing hole
  ArchiveExtractor extractor;
  ASSERT_EQ(ExtractViaFile(extractor, tmp / "a.tar", TarFormat::Pax, {e}, tmp / "out"), 1u);
  ASSERT_LT(fs::file_size(tmp / "a.tar"), 1u << 20) << "the archive must hold the entry sparse";
  EXPECT_TRUE(ReadAll(tmp / "out" / "sparse.bin") == data);
}

TEST(WriteEntry, HolesBeyondWhatTheStoredDataAllowsAreCut) {
  // An entry may reach 64 times its stored data plus 1 MiB; further holes are a few bytes of
  // tar claiming a huge file. Its data up to there is written; the entry is not counted.
  const int64_t kData = 64 << 10;
  const int64_t kBound = 64 * kData + (1 << 20);
  struct Case {
    const char* what;
    int64_t size;
    std::vector<std::pair<int64_t, int64_t>> regions;
    bool counted;
    int64_t sizeOnDisk;
  } cases[] = {
      {"trailing hole at the bound", kBound, {{0, kData}}, true, kBound},
      {"trailing hole past the bound", kBound + 1, {{0, kData}}, false, kData},
      // Both regions count: 128 KiB allow 9 MiB.
      {"data region past the bound", (12 << 20) + kData, {{0, kData}, {12 << 20, kData}}, false,
       kData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    std::string data(static_cast<size_t>(c.size), '\0');
    for (const auto& [offset, length] : c.regions)
      data.replace(static_cast<size_t>(offset), static_cast<size_t>(length),
                   forge::PatternBytes(3, static_cast<uint64_t>(offset), static_cast<size_t>(length)));
    TarEntry e = TarEntry::File("sparse.bin", data);
    e.sparseData = c.regions;
    ArchiveExtractor extractor;
    testing::internal::CaptureStdout();
    const uint64_t n = ExtractViaFile(extractor, tmp / "a.tar", TarFormat::Pax, {e}, tmp / "out");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, c.counted ? 1u : 0u);
    EXPECT_EQ(printed, c.counted ? "" : "entry size beyond its data, cut(sparse.bin). \n");
    const std::string written = ReadAll(tmp / "out" / "sparse.bin");
    EXPECT_EQ(static_cast<int64_t>(written.size()), c.sizeOnDisk);
    EXPECT_TRUE(written == data.substr(0, written.size()));
  }
}

TEST(WriteEntry, ExistingFilesAreLeftAloneWhenOverwriteIsOff) {
  forge::TempDir tmp;
  fs::create_directories(tmp / "out");
  WriteAll(tmp / "out" / "keep.txt", "old");
  ArchiveExtractor extractor;
  extractor.overwrite = false;
  EXPECT_EQ(
      ExtractViaFile(extractor, tmp / "a.tar", TarFormat::Ustar,
                     {TarEntry::File("keep.txt", "new"), TarEntry::File("fresh.txt", "fresh")},
                     tmp / "out"),
      1u);
  EXPECT_EQ(Tree(tmp / "out"),
            (std::map<std::string, std::string>{{"keep.txt", "old"}, {"fresh.txt", "fresh"}}));
}

TEST(WriteEntry, AFileThatCouldNotBeWrittenWholeIsNotCounted) {
  forge::TempDir tmp;
  const std::vector<TarEntry> entries = {TarEntry::File("small1", "one"),
                                         TarEntry::Generated("big", 2 << 20, 3),
                                         TarEntry::File("small2", "two")};
  ASSERT_TRUE(forge::WriteTarFile(tmp / "a.tar", TarFormat::Ustar, entries));
  // A file-size limit makes the disk refuse the big file part way, as a full disk would.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  ArchiveExtractor extractor;
  std::map<std::string, bool> results;
  uint64_t n = 0;
  if (extractor.OpenFile(P(tmp / "a.tar"))) {
    n = extractor.ExtractEntries(P(tmp / "out"), {}, [&](const FPath& path, bool written) {
      results[path.FileName().ToAnsi()] = written;
    });
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(results,
            (std::map<std::string, bool>{{"small1", true}, {"big", false}, {"small2", true}}));
  EXPECT_EQ(ReadAll(tmp / "out" / "small2"), "two");
}

TEST(WriteEntry, ATruncatedArchiveKeepsWhatCameBefore) {
  forge::TempDir tmp;
  std::string tar;
  ASSERT_TRUE(forge::WriteTarToMemory(
      TarFormat::Ustar,
      {TarEntry::File("a.txt", "complete"), TarEntry::Generated("b.bin", 100000, 5)}, tar));
  // a's header and data block, b's header, then half of b's data.
  tar.resize(512 * 3 + 50000);
  WriteAll(tmp / "cut.tar", tar);
  ArchiveExtractor extractor;
  ASSERT_TRUE(extractor.OpenFile(P(tmp / "cut.tar")));
  testing::internal::CaptureStdout();
  uint64_t n = extractor.ExtractEntries(P(tmp / "out"), {}, {});
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(ReadAll(tmp / "out" / "a.txt"), "complete");
  const std::string partial = ReadAll(tmp / "out" / "b.bin");
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), 100000u);
  EXPECT_TRUE(partial == forge::PatternBytes(5, 0, partial.size()));
  // The texts in parentheses are libarchive's own.
  EXPECT_TRUE(
      std::regex_match(printed, std::regex("archive_read_data_block\\([^\n]+\\) \n"
                                           "archive_read_next_header err:-30\\([^\n]+\\) \n")))
      << printed;
}

}  // namespace
