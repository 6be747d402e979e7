// The writer thread of HarmonyOS NEXT extraction: files come out whole and in the order they
// were handed over, failures are told per file, times go only onto files written whole.
#include "extract/file_writer_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "archive_test_util.h"
#include "forge/forge_crypto.h"
#include "forge/temp_dir.h"

namespace {

using namespace archive_test;

void HandOver(FileWriterThread& writer, const std::string& data, size_t piece) {
  for (size_t at = 0; at < data.size(); at += piece)
    writer.Write(data.data() + at, std::min(piece, data.size() - at));
}

TEST(FileWriterThread, WritesFilesWholeAndInOrder) {
  forge::TempDir tmp;
  fs::create_directories(tmp / "out");
  // Larger than what may wait at a time, so the hand-over has to wait for the disk.
  const std::string big = forge::PatternBytes(uint64_t{1}, 0, 40 << 20);
  const std::string small = "small";
  FileWriterThread writer;
  ASSERT_TRUE(writer.Start());
  const uint64_t a = writer.Begin(P(tmp / "out" / "big"));
  HandOver(writer, big, 4 << 20);
  writer.End(false, 0, 0);
  // The same path again: the later file is the one that stays.
  const uint64_t b = writer.Begin(P(tmp / "out" / "twice"));
  HandOver(writer, "first version", 5);
  writer.End(false, 0, 0);
  const uint64_t c = writer.Begin(P(tmp / "out" / "twice"));
  HandOver(writer, small, 2);
  writer.End(false, 0, 0);
  const uint64_t d = writer.Begin(P(tmp / "out" / "empty"));
  writer.End(false, 0, 0);
  // Buffers handed over whole between copied pieces; those taken back once held the big file.
  const std::string mixed = forge::PatternBytes(uint64_t{2}, 0, 9 << 20);
  const uint64_t e = writer.Begin(P(tmp / "out" / "mixed"));
  for (size_t at = 0, piece = 3 << 20, n = 0; at < mixed.size(); at += piece, ++n) {
    const size_t count = std::min(piece, mixed.size() - at);
    if (n % 2 == 1) {
      writer.Write(mixed.data() + at, count);
      continue;
    }
    std::vector<char> buffer = writer.TakeBuffer();
    buffer.assign(mixed.data() + at, mixed.data() + at + count);
    writer.Write(std::move(buffer));
  }
  writer.End(false, 0, 0);
  EXPECT_TRUE(writer.Wait(e));
  EXPECT_TRUE(ReadAll(tmp / "out" / "mixed") == mixed);
  EXPECT_TRUE(writer.Wait(d));
  EXPECT_TRUE(writer.Wait(a));
  EXPECT_TRUE(writer.Wait(b));
  EXPECT_TRUE(writer.Wait(c));
  EXPECT_TRUE(ReadAll(tmp / "out" / "big") == big);
  EXPECT_EQ(Tree(tmp / "out"),
            (std::map<std::string, std::string>{
                {"big", ReadAll(tmp / "out" / "big")}, {"twice", "small"}, {"empty", ""},
                {"mixed", ReadAll(tmp / "out" / "mixed")}}));
}

TEST(FileWriterThread, AFileThatCannotBeMadeFailsAloneAndGetsNoTimes) {
  forge::TempDir tmp;
  fs::create_directories(tmp / "out" / "folder");
  const std::time_t start = std::time(nullptr);
  FileWriterThread writer;
  ASSERT_TRUE(writer.Start());
  const uint64_t folder = writer.Begin(P(tmp / "out" / "folder"));  // a folder is in the way
  HandOver(writer, "lost", 4);
  writer.End(true, 1500000000, 1500000000);
  const uint64_t missing = writer.Begin(P(tmp / "out" / "no" / "such" / "folder"));
  writer.End(true, 1500000000, 1500000000);
  const uint64_t timed = writer.Begin(P(tmp / "out" / "timed"));
  HandOver(writer, "t", 1);
  writer.End(true, 1500000000, 1600000000);
  const uint64_t untimed = writer.Begin(P(tmp / "out" / "untimed"));
  HandOver(writer, "u", 1);
  writer.End(false, 1500000000, 1600000000);
  EXPECT_FALSE(writer.Wait(folder));
  EXPECT_FALSE(writer.Wait(missing));
  EXPECT_TRUE(writer.Wait(timed));
  EXPECT_TRUE(writer.Wait(untimed));
  EXPECT_TRUE(fs::is_directory(tmp / "out" / "folder"));
  EXPECT_GE(ModifiedTime(tmp / "out" / "folder"), start);
  EXPECT_EQ(ModifiedTime(tmp / "out" / "timed"), 1500000000);
  EXPECT_EQ(AccessTime(tmp / "out" / "timed"), 1600000000);
  EXPECT_GE(ModifiedTime(tmp / "out" / "untimed"), start);
}

TEST(FileWriterThread, EndingTheWriterWritesOutWhatWasHandedOver) {
  forge::TempDir tmp;
  fs::create_directories(tmp / "out");
  {
    FileWriterThread writer;
    ASSERT_TRUE(writer.Start());
    for (int i = 0; i < 50; ++i) {
      writer.Begin(P(tmp / "out" / std::to_string(i)));
      HandOver(writer, std::to_string(i * i), 1);
      writer.End(false, 0, 0);
    }
  }
  const std::map<std::string, std::string> tree = Tree(tmp / "out");
  ASSERT_EQ(tree.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(tree.at(std::to_string(i)), std::to_string(i * i));
}

// Files begun below an output folder go through the confined writer: made with their folders,
// never through a link standing in the way, and given their times through the open file.
TEST(FileWriterThread, ConfinedFilesStayInsideTheOutputFolder) {
  forge::TempDir tmp;
  fs::create_directories(tmp / "out");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "out" / "link");
  const std::string big = forge::PatternBytes(uint64_t{3}, 0, 20 << 20);
  FileWriterThread writer;
  ASSERT_TRUE(writer.Start());
  const uint64_t deep = writer.Begin(P(tmp / "out"), FPath(u"kind/a/b/deep.jpg"));
  HandOver(writer, big, 4 << 20);
  writer.End(true, 1500000000, 1400000000);
  const uint64_t viaLink = writer.Begin(P(tmp / "out"), FPath(u"link/x.jpg"));
  HandOver(writer, "through the link", 4);
  writer.End(true, 1500000000, 1400000000);
  const uint64_t climbing = writer.Begin(P(tmp / "out"), FPath(u"kind/../../x.jpg"));
  writer.End(true, 1500000000, 1400000000);
  EXPECT_TRUE(writer.Wait(deep));
  EXPECT_FALSE(writer.Wait(viaLink));
  EXPECT_FALSE(writer.Wait(climbing));
  // The times first: reading the file may move its access time.
  EXPECT_EQ(ModifiedTime(tmp / "out" / "kind" / "a" / "b" / "deep.jpg"), 1500000000);
  EXPECT_EQ(AccessTime(tmp / "out" / "kind" / "a" / "b" / "deep.jpg"), 1400000000);
  EXPECT_TRUE(ReadAll(tmp / "out" / "kind" / "a" / "b" / "deep.jpg") == big);
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  EXPECT_FALSE(fs::exists(tmp / "x.jpg"));
}

// Entries whose file is to be held for the next archive: the descriptor taken for the entry
// handed last is that entry's file, whether the writer met the entries one at a time or found
// them all queued at once; an entry handed before it has none to give.
TEST(FileWriterThread, TheFileOfTheEntryHandedLastIsHeld) {
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "queued" : "one at a time");
    forge::TempDir tmp;
    FileWriterThread writer;
    if (!queued) {
      ASSERT_TRUE(writer.Start());
    }
    FileWriterThread::EntryTarget target;
    target.hold = true;
    std::vector<uint64_t> tickets;
    for (const char* name : {"d/a", "d/b", "e/c"}) {
      tickets.push_back(writer.BeginEntry(P(tmp / "out"), P(name), target));
      writer.WriteAt(0, name, 3);
      FileWriterThread::EntryEnd end;
      end.size = 3;
      writer.EndEntry(end);
      if (!queued) {
        EXPECT_TRUE(writer.TakeOutcome(tickets.back()).written) << name;
      }
    }
    if (queued) {
      ASSERT_TRUE(writer.Start());
      for (const uint64_t ticket : tickets) EXPECT_TRUE(writer.TakeOutcome(ticket).written);
    }
    EXPECT_EQ(writer.TakeHeld(tickets[0]), -1);
    EXPECT_EQ(writer.TakeHeld(tickets[1]), -1);
    const int held = writer.TakeHeld(tickets[2]);
    ASSERT_GE(held, 0);
    struct stat ofHeld, named;
    ASSERT_EQ(::fstat(held, &ofHeld), 0);
    ASSERT_EQ(::stat((tmp / "out" / "e" / "c").c_str(), &named), 0);
    EXPECT_EQ(ofHeld.st_dev, named.st_dev);
    EXPECT_EQ(ofHeld.st_ino, named.st_ino);
    ::close(held);
    EXPECT_EQ(writer.TakeHeld(tickets[2]), -1);  // given once
    EXPECT_EQ(ReadAll(tmp / "out" / "e" / "c"), "e/c");
  }
}

}  // namespace
