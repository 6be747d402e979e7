// Decrypted module data on disk turned into files: the APK data container (its row walk, the
// path table, names, faults of the database and of the disk) and the archive file branch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <map>
#include <string>

#include "archive_test_util.h"
#include "base/codepage.h"
#include "base/run_items.h"
#include "core/huawei_backup_handler.h"
#include "forge/apk_data_writer.h"
#include "forge/temp_dir.h"
#include "platform/temp_file.h"

namespace {

using namespace archive_test;
using forge::ApkDataContainer;
using forge::ApkFileDataRow;
using forge::ApkFileInfoRow;
using Files = std::map<std::string, std::string>;

// Writes the container and unpacks it as a decrypted SQLite module into tmp/out.
uint64_t ExtractContainer(const forge::TempDir& tmp, const ApkDataContainer& container,
                          const char* out = "out") {
  std::string error;
  EXPECT_TRUE(forge::WriteApkDataContainer(tmp / "data.db", container, &error)) << error;
  HuaweiBackupHandler handler(P(tmp / "backup"));  // the output lies beside it, never in it
  handler.m_containerKind = ContainerKind::kSqlite;
  return handler.ExtractDecryptedFile(P(tmp / "data.db"), P(tmp / out), "com.example.app");
}

ApkFileDataRow Chunk(int index, std::string data) { return {index, std::move(data), {}}; }

TEST(ApkDataContainer, RowsBecomeFiles) {
  struct Case {
    const char* what;
    ApkDataContainer container;
    Files out;
    uint64_t count;
  } cases[] = {
      {"chunks in row order; the first path of an index wins; index -1 and unknown indexes "
       "write nothing",
       {{{5, "a/x.txt"}, {5, "b/y.txt"}, {-1, "minus.txt"}, {7, "seven.txt"}},
        {Chunk(5, "X1"), Chunk(5, "X2"), Chunk(-1, "lost"), Chunk(9, "nine"), Chunk(7, "S")}},
       {{"a/x.txt", "X1X2"}, {"seven.txt", "S"}},
       2},
      {"a file whose chunks are broken by another file's rows is taken up again, counted once",
       {{{3, "three.bin"}, {4, "four.bin"}},
        {Chunk(3, "a"), Chunk(3, "b"), Chunk(4, "c"), Chunk(3, "d")}},
       {{"three.bin", "abd"}, {"four.bin", "c"}},
       2},
      {"a row of an unknown index inside a file's run loses nothing",
       {{{3, "three.bin"}}, {Chunk(3, "a"), Chunk(9, "x"), Chunk(3, "b")}},
       {{"three.bin", "ab"}},
       1},
      {"NULL index reads as 0; an empty chunk still makes its file; a NULL chunk adds nothing",
       {{{std::nullopt, "zero.txt"}, {1, "empty.txt"}, {2, std::nullopt}},
        {{std::nullopt, "Z", {}}, Chunk(1, ""), {1, std::nullopt, {}}, Chunk(2, "no name")}},
       {{"zero.txt", "Z"}, {"empty.txt", ""}},
       2},
      {"stored paths are sanitised; paths that climb out are refused",
       {{{1, "dir\\sub\\b.txt"},
         {2, "ab:c?.txt"},
         {3, "a:b"},
         {4, "../evil.txt"},
         {5, "x/../../evil2.txt"},
         {6, "/abs/f.txt"},
         {7, "\xE4\xB8\xAD\xE6\x96\x87/\xE5\x90\x8D.txt"}},
        {Chunk(1, "1"), Chunk(2, "2"), Chunk(3, "3"), Chunk(4, "4"), Chunk(5, "5"), Chunk(6, "6"),
         Chunk(7, "7")}},
       {{"dir/sub/b.txt", "1"},
        {"ab_c_.txt", "2"},
        {"a:b", "3"},
        {"abs/f.txt", "6"},
        {"\xE4\xB8\xAD\xE6\x96\x87/\xE5\x90\x8D.txt", "7"}},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    EXPECT_EQ(ExtractContainer(tmp, c.container), c.count);
    EXPECT_EQ(Tree(tmp / "out"), c.out);
    EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "evil.txt"));
  }
}

TEST(ApkDataContainer, ASecondRunGivesTheSameFiles) {
  const ApkDataContainer container{{{3, "three.bin"}, {4, "four.bin"}},
                                   {Chunk(3, "a"), Chunk(3, "b"), Chunk(4, "c"), Chunk(3, "d")}};
  forge::TempDir tmp;
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(ExtractContainer(tmp, container), 2u);
    EXPECT_EQ(Tree(tmp / "out"), (Files{{"three.bin", "abd"}, {"four.bin", "c"}}));
  }
}

TEST(ApkDataContainer, NeverWritesThroughASymbolicLink) {
  forge::TempDir tmp;
  fs::create_directories(tmp / "out");
  fs::create_directories(tmp / "outside");
  WriteAll(tmp / "outside" / "target.txt", "untouched");
  fs::create_symlink(tmp / "outside", tmp / "out" / "dirlink");
  fs::create_symlink(tmp / "outside" / "target.txt", tmp / "out" / "filelink");
  const ApkDataContainer container{{{1, "dirlink/target.txt"}, {2, "filelink"}},
                                   {Chunk(1, "through the folder link"), Chunk(2, "own file")}};
  EXPECT_EQ(ExtractContainer(tmp, container), 1u);
  EXPECT_EQ(ReadAll(tmp / "outside" / "target.txt"), "untouched");
  EXPECT_EQ(Tree(tmp / "outside"), (Files{{"target.txt", "untouched"}}));
  EXPECT_FALSE(fs::is_symlink(tmp / "out" / "filelink"));
  EXPECT_EQ(ReadAll(tmp / "out" / "filelink"), "own file");
}

TEST(ApkDataContainer, AFileThatCouldNotBeWrittenWholeIsNotCounted) {
  forge::TempDir tmp;
  const std::string piece(60 * 1024, 'p');
  // With files limited to 100 KiB, "big" fails on its second chunk, and "small", complete at
  // first, fails when its run is taken up again.
  const ApkDataContainer container{
      {{1, "small"}, {2, "big"}, {3, "later"}},
      {Chunk(1, "s"), Chunk(2, piece), Chunk(2, piece), Chunk(3, "l"), Chunk(1, piece + piece)}};
  std::string error;
  ASSERT_TRUE(forge::WriteApkDataContainer(tmp / "data.db", container, &error)) << error;

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = 100 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  HuaweiBackupHandler handler(P(tmp / "backup"));  // the output lies beside it, never in it
  handler.m_containerKind = ContainerKind::kSqlite;
  RunItems items(P(tmp / "out"));
  handler.m_items = &items;
  handler.m_archiveExtractor->source = P(tmp / "backup" / "com.example.app.db");
  const uint64_t count =
      handler.ExtractDecryptedFile(P(tmp / "data.db"), P(tmp / "out"), "com.example.app");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);

  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ReadAll(tmp / "out" / "later"), "l");
  // Each file that did not reach the disk whole is named once, with the system's reason.
  const std::vector<RunItem> named = items.Items();
  ASSERT_EQ(named.size(), 2u);
  std::map<std::string, const RunItem*> byEntry;
  for (const RunItem& item : named) byEntry[item.entry] = &item;
  for (const char* entry : {"big", "small"}) {
    SCOPED_TRACE(entry);
    ASSERT_EQ(byEntry.count(entry), 1u);
    const RunItem& item = *byEntry[entry];
    EXPECT_EQ(item.kind, RunItem::Kind::kFailed);
    EXPECT_EQ(item.path.ToUtf8(), entry);
    EXPECT_EQ(item.moduleFile.ToUtf8(), (tmp / "backup" / "com.example.app.db").string());
    EXPECT_EQ(item.reason, SystemErrorText(EFBIG));
  }
}

// The GBK bytes of "正在查询文件信息...请稍等... \n".
const char kQueryingGbk[] =
    "\xD5\xFD\xD4\xDA\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xD0\xC5\xCF\xA2..."
    "\xC7\xEB\xC9\xD4\xB5\xC8... \n";

TEST(ApkDataContainer, ReportsDatabaseFaultsAndKeepsWhatWasWritten) {
  PinAnsiCodePage("GBK");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string message;  // printed after the querying line
    Files out;
    uint64_t count;
  } cases[] = {
      {"SQLite's header on something else",
       [](const fs::path& db) {
         WriteAll(db, std::string("SQLite format 3") + std::string(4096, '\x5A'));
       },
       "UNKNOWN_ERROR[26]: file is not a database \n",
       {},
       0},
      {"no data table",
       [](const fs::path& db) {
         ApkDataContainer c{{{1, "a"}}, {}};
         c.withDataTable = false;
         ASSERT_TRUE(forge::WriteApkDataContainer(db, c));
       },
       "SQLITE_ERROR[1]: no such table: apk_file_data \n",
       {},
       0},
      {"an empty path table never reads the data table",
       [](const fs::path& db) {
         ApkDataContainer c;
         c.withDataTable = false;
         ASSERT_TRUE(forge::WriteApkDataContainer(db, c));
       },
       "",
       {},
       0},
      {"a damaged page in the middle of the data rows",
       [](const fs::path& db) {
         // Twenty 1000-byte chunks of each file fill about ten pages; the last one, holding the
         // end of "second", is overwritten.
         ApkDataContainer c{{{1, "first"}, {2, "second"}}, {}};
         for (int i = 0; i < 40; ++i)
           c.data.push_back(Chunk(i < 20 ? 1 : 2, std::string(1000, 'd')));
         ASSERT_TRUE(forge::WriteApkDataContainer(db, c));
         const auto size = fs::file_size(db);
         std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(static_cast<std::streamoff>(size - 4096));
         f << std::string(4096, '\xFF');
       },
       "SQLITE_CORRUPT[11]: nextRow Err \n",
       {{"first", std::string(20000, 'd')}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    c.make(tmp / "data.db");
    HuaweiBackupHandler handler(P(tmp / "backup"));  // the output lies beside it, never in it
    handler.m_containerKind = ContainerKind::kSqlite;
    testing::internal::CaptureStdout();
    const uint64_t count =
        handler.ExtractDecryptedFile(P(tmp / "data.db"), P(tmp / "out"), "com.example.app");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(printed, kQueryingGbk + c.message);
    // The file cut short by the fault stays on disk, uncounted.
    Files out = Tree(tmp / "out");
    out.erase("second");
    EXPECT_EQ(out, c.out);
  }
  PinAnsiCodePage("");
}

TEST(DecryptedFile, TheKindChoosesTheReader) {
  forge::TempDir tmp;
  ASSERT_TRUE(forge::WriteApkDataContainer(tmp / "data.db", {{{1, "a.txt"}}, {Chunk(1, "A")}}));
  ASSERT_TRUE(forge::WriteTarFile(tmp / "data.tar", forge::TarFormat::Ustar,
                                  {forge::TarEntry::File("xcom.example.app/files/a", "re-rooted"),
                                   forge::TarEntry::File("b.txt", "B")}));
  const auto sqlite = ContainerKind::kSqlite, stream = ContainerKind::kStream,
             unknown = ContainerKind::kUnknown;
  struct Case {
    ContainerKind kind;
    const char* data;
    Files out;
    uint64_t count;
  } cases[] = {
      {sqlite, "data.db", {{"a.txt", "A"}}, 1},
      {stream, "data.tar", {{"com.example.app/files/a", "re-rooted"}, {"b.txt", "B"}}, 2},
      {stream, "data.db", {}, 0},  // not an archive
      {stream, "missing.tar", {}, 0},
      {unknown, "data.db", {}, 0},
      {unknown, "data.tar", {}, 0},
      {static_cast<ContainerKind>(3), "data.tar", {}, 0},  // no kind at all
  };
  for (const Case& c : cases) {
    const std::string kind = std::to_string(static_cast<int>(c.kind));
    SCOPED_TRACE(kind + " " + c.data);
    HuaweiBackupHandler handler(P(tmp / "backup"));  // the output lies beside it, never in it
    handler.m_containerKind = c.kind;
    const fs::path out = tmp / ("out" + kind + c.data);
    testing::internal::CaptureStdout();
    EXPECT_EQ(handler.ExtractDecryptedFile(P(tmp / c.data), P(out), "com.example.app"), c.count);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Tree(out), c.out);
    // The archive reader is let go whatever the outcome.
    EXPECT_EQ(handler.m_archiveExtractor->archiveHandle, nullptr);
  }
}

// Decrypted data that could not go through the pipe lies in a scratch file of the output
// folder, reached through its path; a container is read after it was given a name.
TEST(DecryptedFile, IsReadFromAScratchFile) {
  forge::TempDir tmp;
  ASSERT_TRUE(forge::WriteApkDataContainer(tmp / "data.db", {{{1, "a.txt"}}, {Chunk(1, "A")}}));
  ASSERT_TRUE(forge::WriteTarFile(tmp / "data.tar", forge::TarFormat::Ustar,
                                  {forge::TarEntry::File("b.txt", "B")}));
  struct Case {
    ContainerKind kind;
    const char* data;
    bool named;
    Files out;
  } cases[] = {
      {ContainerKind::kStream, "data.tar", false, {{"b.txt", "B"}}},
      {ContainerKind::kSqlite, "data.db", true, {{"a.txt", "A"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const fs::path out = tmp / (std::string("out-") + c.data);
    platform::TempFile scratch;
    ASSERT_TRUE(scratch.Create(out));
    WriteAll(scratch.Path(), ReadAll(tmp / c.data));
    if (c.named) {
      ASSERT_TRUE(scratch.Link());
    }
    HuaweiBackupHandler handler(P(tmp / "backup"));  // the output lies beside it, never in it
    handler.m_containerKind = c.kind;
    testing::internal::CaptureStdout();
    EXPECT_EQ(handler.ExtractDecryptedFile(P(scratch.Path()), P(out), "m"), c.out.size());
    testing::internal::GetCapturedStdout();
    scratch.Remove();
    EXPECT_EQ(Tree(out), c.out);
  }
}

}  // namespace
