// Archives read through the in-process pipe and from files: consecutive part archives, repeated
// runs, warnings, input that is no archive, large entries, compressed streams refused.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <regex>
#include <string>

#include "archive_test_util.h"
#include "forge/temp_dir.h"

namespace {

using namespace archive_test;
using forge::TarEntry;
using forge::TarFormat;

// One file split across two part archives, as a module's tar parts hold it.
struct SplitModule {
  const std::string head = forge::PatternBytes(9, 0, 300000);
  const std::string tail = forge::PatternBytes(9, 300000, 200000);
  std::vector<TarEntry> part1{TarEntry::File("a.txt", "A"), TarEntry::File("big.bin", head)};
  std::vector<TarEntry> part2{TarEntry::File("big.bin", tail), TarEntry::File("c.txt", "C")};

  // Feeds both parts to `extractor` as a module run does; answers the two counts.
  std::pair<uint64_t, uint64_t> Run(ArchiveExtractor& extractor, const fs::path& out) const {
    uint64_t n1 = ExtractViaPipe(extractor, TarProducer(TarFormat::Ustar, part1), "m", out);
    uint64_t n2 = ExtractViaPipe(extractor, TarProducer(TarFormat::Ustar, part2), "m", out);
    return {n1, n2};
  }
};

TEST(ArchiveStream, AFileSplitAcrossPartsIsJoinedByTheHandlersExtractor) {
  const SplitModule module;
  struct Case {
    bool handlerInstance;
    std::string big;
  } cases[] = {
      {true, module.head + module.tail},
      {false, module.tail},  // without same-path appending the second part replaces the first
  };
  for (const Case& c : cases) {
    forge::TempDir tmp;
    ArchiveExtractor fresh;
    auto handlers = ArchiveExtractor::ForBackupHandler();
    ArchiveExtractor& extractor = c.handlerInstance ? handlers : fresh;
    extractor.BeginModule();
    EXPECT_EQ(module.Run(extractor, tmp / "out"), std::make_pair(uint64_t{2}, uint64_t{2}));
    EXPECT_EQ(Tree(tmp / "out"), (std::map<std::string, std::string>{
                                     {"a.txt", "A"}, {"big.bin", c.big}, {"c.txt", "C"}}));
  }
}

TEST(ArchiveStream, ExtractingAModuleAgainReplacesItsFiles) {
  const SplitModule module;
  // The module ends with the file it begins with, so the second run opens with the path the
  // first run wrote last; only entries of one run may be joined.
  const std::vector<TarEntry> part1{TarEntry::File("big.bin", module.head)};
  const std::vector<TarEntry> part2{TarEntry::File("big.bin", module.tail)};
  forge::TempDir tmp;
  auto extractor = ArchiveExtractor::ForBackupHandler();
  for (int run = 0; run < 2; ++run) {
    extractor.BeginModule();
    EXPECT_EQ(ExtractViaPipe(extractor, TarProducer(TarFormat::Ustar, part1), "m", tmp / "out"),
              1u);
    EXPECT_EQ(ExtractViaPipe(extractor, TarProducer(TarFormat::Ustar, part2), "m", tmp / "out"),
              1u);
  }
  EXPECT_EQ(Tree(tmp / "out"),
            (std::map<std::string, std::string>{{"big.bin", module.head + module.tail}}));
}

// A pax name that is not UTF-8 makes libarchive warn about that entry, which is still whole.
std::string ArchiveWithAWarning() {
  std::string tar;
  EXPECT_TRUE(
      forge::WriteTarToMemory(TarFormat::Pax,
                              {TarEntry::File("one.txt", "1"), TarEntry::File("\xC3\xBC.txt", "2"),
                               TarEntry::File("three.txt", "3")},
                              tar));
  const size_t at = tar.find("path=\xC3\xBC");
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) tar.replace(at + 5, 2, "\xFF\xFE");
  return tar;
}

TEST(ArchiveStream, AnEntryReadWithAWarningIsWrittenAndReadingGoesOn) {
  const std::string tar = ArchiveWithAWarning();
  struct Case {
    bool handlerInstance;  // quiet, read through the pipe
    bool printed;
  } cases[] = {{false, true}, {true, false}};
  for (const Case& c : cases) {
    forge::TempDir tmp;
    uint64_t n = 0;
    testing::internal::CaptureStdout();
    if (c.handlerInstance) {
      auto extractor = ArchiveExtractor::ForBackupHandler();
      n = ExtractViaPipe(
          extractor, [&](const forge::TarSink& sink) { return sink(tar.data(), tar.size()); }, "m",
          tmp / "out");
    } else {
      WriteAll(tmp / "w.tar", tar);
      ArchiveExtractor extractor;
      if (extractor.OpenFile(P(tmp / "w.tar")))
        n = extractor.ExtractEntries(P(tmp / "out"), {}, {});
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(Tree(tmp / "out"),
              (std::map<std::string, std::string>{
                  {"one.txt", "1"}, {"\xEF\xBF\xBD\xEF\xBF\xBD.txt", "2"}, {"three.txt", "3"}}));
    if (c.printed) {
      EXPECT_TRUE(
          std::regex_match(printed, std::regex("archive_read_next_header err:-20\\([^\n]+\\) \n")))
          << printed;
    } else {
      EXPECT_EQ(printed, "");
    }
  }
}

TEST(ArchiveStream, InputThatIsNoArchiveStopsTheWriter) {
  struct Case {
    const char* what;
    uint64_t garbage;  // bytes offered by the writer
    bool writerStopped;
    const char* printed;
  } cases[] = {
      {"garbage", 64 << 20, true, "open archive fd err\\([^\n]+\\)\\. \n"},
      {"nothing", 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    ArchiveExtractor extractor;
    bool stopped = false;
    testing::internal::CaptureStdout();
    uint64_t n = ExtractViaPipe(
        extractor,
        [&](const forge::TarSink& sink) {
          std::string chunk(1 << 16, '\0');
          for (uint64_t done = 0; done < c.garbage; done += chunk.size()) {
            forge::FillPattern(4, done, chunk.data(), chunk.size());
            if (!sink(chunk.data(), chunk.size())) return false;
          }
          return true;
        },
        "m", tmp / "out", 1 << 20, &stopped);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(stopped, c.writerStopped);
    EXPECT_TRUE(std::regex_match(printed, std::regex(c.printed))) << printed;
    EXPECT_FALSE(fs::exists(tmp / "out"));
  }
}

TEST(ArchiveStream, TarFilesThatCannotBeOpenedGiveNothing) {
  forge::TempDir tmp;
  WriteAll(tmp / "noise.tar", forge::PatternBytes(2, 0, 100000));
  struct Case {
    FPath path;
    const char* printed;
  } cases[] = {
      {P(tmp / "missing.tar"), ""},
      {FPath(), ""},
      {P(tmp / "noise.tar"), "open archive err\\([^\n]+\\)\\. \n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ExtractTarFile(c.path, P(tmp / "out")), 0u);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(printed, std::regex(c.printed))) << printed;
  }
  EXPECT_FALSE(fs::exists(tmp / "out"));
}

TEST(ArchiveStream, ExtractTarFileWritesEveryEntry) {
  forge::TempDir tmp;
  ASSERT_TRUE(forge::WriteTarFile(tmp / "part.1.tar", TarFormat::Pax,
                                  {TarEntry::File("x/a.txt", "a"), TarEntry::File("x/a.txt", "b"),
                                   TarEntry::File("y.txt", "y")}));
  // A NEXT tar part: no re-rooting, and a repeated name replaces the file (counted once).
  EXPECT_EQ(ExtractTarFile(P(tmp / "part.1.tar"), P(tmp / "out")), 2u);
  EXPECT_EQ(Tree(tmp / "out"),
            (std::map<std::string, std::string>{{"x/a.txt", "b"}, {"y.txt", "y"}}));
}

TEST(ArchiveStream, AnMtreeListNeverCopiesLocalFiles) {
  // An mtree "archive" names files whose contents the reader would take from the local disk.
  forge::TempDir tmp;
  WriteAll(tmp / "secret.txt", "local secret");
  const std::string mtree = "#mtree\nstolen.txt type=file contents=" +
                            (tmp / "secret.txt").string() + "\n";
  WriteAll(tmp / "list.tar", mtree);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ExtractTarFile(P(tmp / "list.tar"), P(tmp / "out")), 0u);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(tmp / "out" / "stolen.txt"));
}

TEST(ArchiveStream, CompressedStreamsAreRefused) {
  // A module holds a tar as it is: a compressed one could expand without end.
  for (const char* filter : {"gzip", "bzip2", "xz", "zstd"}) {
    SCOPED_TRACE(filter);
    forge::TempDir tmp;
    const std::vector<TarEntry> entries{TarEntry::Generated("d/g.bin", 3 << 20, 8),
                                        TarEntry::File("t.txt", "t")};
    auto extractor = ArchiveExtractor::ForBackupHandler();
    testing::internal::CaptureStdout();
    uint64_t n = ExtractViaPipe(
        extractor,
        [&](const forge::TarSink& sink) {
          return forge::WriteTar(TarFormat::Pax, entries, sink, filter);
        },
        "com.m", tmp / "out");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(fs::exists(tmp / "out"));
    // The quiet extractor of a run still says why the module gave nothing.
    EXPECT_EQ(printed, "not a tar archive(com.m). \n");
  }
}

long PeakResidentKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ArchiveStream, ALargeEntryStreamsThroughWithoutBeingHeld) {
  forge::TempDir tmp;
  const uint64_t size = 160ull << 20;
  const long before = PeakResidentKiB();
  auto extractor = ArchiveExtractor::ForBackupHandler();
  uint64_t n = ExtractViaPipe(
      extractor, TarProducer(TarFormat::Pax, {TarEntry::Generated("huge.bin", size, 6)}), "m",
      tmp / "out", 4 << 20);
  const long grown = PeakResidentKiB() - before;
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(forge::FileHoldsPattern(tmp / "out" / "huge.bin", 6, size));
  // Pipe, libarchive's buffers and the forge's chunk: far below the entry's size.
  EXPECT_LT(grown, 64L << 10) << "peak grew by " << grown << " KiB";
}

}  // namespace
