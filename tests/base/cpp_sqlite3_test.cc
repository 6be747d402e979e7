#include "base/cpp_sqlite3.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "forge/apk_data_writer.h"
#include "forge/temp_dir.h"

namespace {

// Runs the action and answers the exception it threw; fails the test when it threw none.
std::optional<CppSQLite3Exception> Thrown(const std::function<void()>& action) {
  try {
    action();
  } catch (const CppSQLite3Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no CppSQLite3Exception";
  return std::nullopt;
}

#define EXPECT_SQLITE_THROW(action, code, message)                  \
  do {                                                              \
    auto thrown_ = Thrown([&] { action; });                         \
    if (thrown_) {                                                  \
      EXPECT_EQ(thrown_->Code(), (code));                           \
      EXPECT_STREQ(thrown_->Message(), (message));                  \
    }                                                               \
  } while (0)

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::path WriteContainer(const forge::TempDir& dir, const forge::ApkDataContainer& c,
                                     const std::string& name = "apk.db") {
  const std::filesystem::path file = dir / name;
  std::string error;
  EXPECT_TRUE(forge::WriteApkDataContainer(file, c, &error)) << error;
  return file;
}

const char* kInfoQuery = "select file_path,file_index from apk_file_info;";
const char* kDataQuery = "select file_index,file_length,file_data from apk_file_data;";

TEST(CppSQLite3Exception, MessageNamesTheCode) {
  struct Case {
    int code;
    const char* text;
    const char* message;
  } cases[] = {
      {0, "x", "SQLITE_OK[0]: x"},
      {1, "no such table: t", "SQLITE_ERROR[1]: no such table: t"},
      {14, "unable to open", "SQLITE_CANTOPEN[14]: unable to open"},
      {25, "r", "SQLITE_RANGE[25]: r"},
      {26, "file is not a database", "UNKNOWN_ERROR[26]: file is not a database"},
      {27, "n", "UNKNOWN_ERROR[27]: n"},
      {99, "n", "UNKNOWN_ERROR[99]: n"},
      {100, "r", "SQLITE_ROW[100]: r"},
      {101, "d", "SQLITE_DONE[101]: d"},
      {102, "n", "UNKNOWN_ERROR[102]: n"},
      {266, "io", "UNKNOWN_ERROR[266]: io"},  // an extended code is not a name of its own
      {-1, "n", "UNKNOWN_ERROR[-1]: n"},
      {1000, "Database not open", "CPPSQLITE_ERROR[1000]: Database not open"},
      {1000, nullptr, "CPPSQLITE_ERROR[1000]: "},
      {11, "%s%n", "SQLITE_CORRUPT[11]: %s%n"},  // the text is data, never a format
  };
  for (const Case& c : cases) {
    std::optional<CppSQLite3Exception> copy;
    {
      CppSQLite3Exception original(c.code, c.text);
      EXPECT_STREQ(original.Message(), c.message);
      copy.emplace(original);
    }
    // The copy owns its own message and outlives the original.
    EXPECT_EQ(copy->Code(), c.code);
    EXPECT_STREQ(copy->Message(), c.message);
  }
}

TEST(CppSQLite3Query, WalksRowsInTableOrderWithNullsAndEmptyBlobs) {
  forge::TempDir dir;
  forge::ApkDataContainer c;
  c.info = {{5, "a/x.txt"}, {std::nullopt, "n.txt"}, {-1, std::nullopt}, {7, "微信/聊天.db"}};
  c.data = {{3, std::string("ab\0c", 4), std::nullopt},
            {3, std::string(), std::nullopt},
            {std::nullopt, std::nullopt, std::nullopt}};
  CppSQLite3DB db;
  db.Open(WriteContainer(dir, c).c_str());

  CppSQLite3Query info = db.RunQuery(kInfoQuery);
  struct Row {
    const char* path;
    int index;
    bool indexNull;
  } expected[] = {{"a/x.txt", 5, false}, {"n.txt", 0, true}, {"", -1, false},
                  {"微信/聊天.db", 7, false}};
  for (const Row& row : expected) {
    ASSERT_FALSE(info.AtEnd()) << row.path;
    EXPECT_STREQ(info.TextColumn(0), row.path);
    EXPECT_EQ(info.IntColumn(1), row.index);
    EXPECT_EQ(info.ColumnIsNull(1), row.indexNull);
    EXPECT_EQ(info.IntColumn(1, 42), row.indexNull ? 42 : row.index);
    info.nextRow();
  }
  EXPECT_TRUE(info.AtEnd());
  // The first row comes with the query; the four steps delivered three rows and the end.
  EXPECT_EQ(info.RowsStepped(), 3u);
  info.Finalize();

  CppSQLite3Query data = db.RunQuery(kDataQuery);
  EXPECT_EQ(data.ColumnCount(), 3);
  struct Chunk {
    int index;
    std::optional<int> length;
    std::string bytes;
  } chunks[] = {{3, 4, std::string("ab\0c", 4)}, {3, 0, ""}, {0, std::nullopt, ""}};
  for (const Chunk& chunk : chunks) {
    ASSERT_FALSE(data.AtEnd());
    EXPECT_EQ(data.IntColumn(0), chunk.index);
    EXPECT_EQ(data.ColumnIsNull(1), !chunk.length.has_value());
    int length = -1;
    const unsigned char* bytes = data.BlobColumn(2, length);
    ASSERT_EQ(length, static_cast<int>(chunk.bytes.size()));
    if (length > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), chunk.bytes);
    }
    data.nextRow();
  }
  EXPECT_TRUE(data.AtEnd());
}

TEST(CppSQLite3Query, EmptyResultAndColumnChecks) {
  forge::TempDir dir;
  CppSQLite3DB db;
  db.Open(WriteContainer(dir, {}).c_str());
  CppSQLite3Query empty = db.RunQuery(kInfoQuery);
  EXPECT_TRUE(empty.AtEnd());
  // Past the end the columns read as NULL; the index checks still hold.
  EXPECT_TRUE(empty.ColumnIsNull(1));
  EXPECT_EQ(empty.IntColumn(1, 9), 9);
  for (int bad : {-1, 2, 1000}) {
    SCOPED_TRACE(bad);
    const char* message = "CPPSQLITE_ERROR[1000]: Invalid field index requested";
    int length = 0;
    EXPECT_SQLITE_THROW(empty.IntColumn(bad), 1000, message);
    EXPECT_SQLITE_THROW(empty.TextColumn(bad), 1000, message);
    EXPECT_SQLITE_THROW(empty.BlobColumn(bad, length), 1000, message);
    EXPECT_SQLITE_THROW(empty.ColumnIsNull(bad), 1000, message);
  }
}

TEST(CppSQLite3Query, GoneStatementIsRefused) {
  forge::TempDir dir;
  forge::ApkDataContainer c;
  c.info = {{1, "a"}, {2, "b"}, {3, "c"}};
  CppSQLite3DB db;
  db.Open(WriteContainer(dir, c).c_str());

  const char* nullVm = "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer";
  CppSQLite3Query finalized = db.RunQuery(kInfoQuery);
  finalized.Finalize();
  finalized.Finalize();  // a second time is harmless
  int length = 0;
  EXPECT_SQLITE_THROW(finalized.AtEnd(), 1000, nullVm);
  EXPECT_SQLITE_THROW(finalized.IntColumn(0), 1000, nullVm);
  EXPECT_SQLITE_THROW(finalized.TextColumn(0), 1000, nullVm);
  EXPECT_SQLITE_THROW(finalized.BlobColumn(0, length), 1000, nullVm);
  EXPECT_SQLITE_THROW(finalized.nextRow(), 1000, nullVm);

  // A transfer keeps position and count, and leaves the source without a statement.
  CppSQLite3Query source = db.RunQuery(kInfoQuery);
  source.nextRow();
  CppSQLite3Query target(std::move(source));
  EXPECT_SQLITE_THROW(source.AtEnd(), 1000, nullVm);
  EXPECT_STREQ(target.TextColumn(0), "b");
  EXPECT_EQ(target.RowsStepped(), 1u);

  CppSQLite3Query other = db.RunQuery(kInfoQuery);
  other = std::move(target);  // finalises other's own statement first
  EXPECT_SQLITE_THROW(target.AtEnd(), 1000, nullVm);
  other.nextRow();
  EXPECT_STREQ(other.TextColumn(0), "c");
  other.Finalize();
  // Every statement is gone, so the connection closes (a leaked one would refuse).
  db.Close();
}

TEST(CppSQLite3DB, CloseIsRefusedWhileAQueryLives) {
  forge::TempDir dir;
  CppSQLite3DB db;
  EXPECT_SQLITE_THROW(db.RunQuery(kInfoQuery), 1000, "CPPSQLITE_ERROR[1000]: Database not open");
  db.Open(WriteContainer(dir, {}).c_str());
  CppSQLite3Query query = db.RunQuery(kInfoQuery);
  EXPECT_SQLITE_THROW(db.Close(), 1000, "CPPSQLITE_ERROR[1000]: Unable to close database");
  // The connection stays usable until its queries are gone.
  CppSQLite3Query again = db.RunQuery(kDataQuery);
  EXPECT_TRUE(again.AtEnd());
  again.Finalize();
  query.Finalize();
  db.Close();
  db.Close();
  EXPECT_SQLITE_THROW(db.RunQuery(kInfoQuery), 1000, "CPPSQLITE_ERROR[1000]: Database not open");
}

TEST(CppSQLite3DB, OpensReadOnlyAndNeverCreates) {
  forge::TempDir dir;
  forge::ApkDataContainer c;
  c.info = {{1, "a"}};
  const std::filesystem::path file = WriteContainer(dir, c);
  const std::string before = ReadAll(file);

  CppSQLite3DB db;
  const std::filesystem::path missing = dir / "missing.db";
  EXPECT_SQLITE_THROW(db.Open(missing.c_str()), 14,
                      "SQLITE_CANTOPEN[14]: unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(missing));

  db.Open(file.c_str());
  EXPECT_SQLITE_THROW(db.RunQuery("insert into apk_file_info values(2, 'b');"), 8,
                      "SQLITE_READONLY[8]: attempt to write a readonly database");
  EXPECT_SQLITE_THROW(db.RunQuery("create table t(x);"), 8,
                      "SQLITE_READONLY[8]: attempt to write a readonly database");
  CppSQLite3Query query = db.RunQuery(kInfoQuery);
  EXPECT_EQ(query.IntColumn(1), 1);
  query.Finalize();
  db.Close();
  EXPECT_EQ(ReadAll(file), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"apk.db"}) << "nothing is made beside the file";
}

TEST(CppSQLite3DB, FailuresCarrySQLiteCodeAndText) {
  forge::TempDir dir;
  const std::filesystem::path notDb = dir / "fake.db";
  {
    std::string head("SQLite format 3\0", 16);
    std::ofstream(notDb, std::ios::binary) << head << std::string(4080, '\x5a');
  }
  forge::ApkDataContainer noData;
  noData.info = {{1, "a"}};
  noData.withDataTable = false;
  forge::ApkDataContainer json;  // row 2's path is no JSON, so json() fails on the second step
  json.info = {{1, "[1]"}, {2, "not json"}};
  forge::ApkDataContainer jsonFirst;
  jsonFirst.info = {{1, "{"}};

  struct Case {
    const char* name;
    std::filesystem::path file;
    const char* sql;
    int code;
    const char* message;
  } cases[] = {
      {"not a database", notDb, kInfoQuery, 26, "UNKNOWN_ERROR[26]: file is not a database"},
      {"missing table", WriteContainer(dir, noData, "nodata.db"), kDataQuery, 1,
       "SQLITE_ERROR[1]: no such table: apk_file_data"},
      {"syntax", WriteContainer(dir, noData, "syntax.db"), "select from;", 1,
       "SQLITE_ERROR[1]: near \"from\": syntax error"},
      {"first step", WriteContainer(dir, jsonFirst, "first.db"),
       "select json(file_path) from apk_file_info;", 1, "SQLITE_ERROR[1]: malformed JSON"},
      {"empty text", WriteContainer(dir, noData, "empty.db"), "", 21,
       "SQLITE_MISUSE[21]: not an error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CppSQLite3DB db;
    db.Open(c.file.c_str());  // the fault never shows at the open
    EXPECT_SQLITE_THROW(db.RunQuery(c.sql), c.code, c.message);
  }

  CppSQLite3DB db;
  db.Open(WriteContainer(dir, json, "json.db").c_str());
  CppSQLite3Query query = db.RunQuery("select json(file_path) from apk_file_info;");
  EXPECT_STREQ(query.TextColumn(0), "[1]");
  EXPECT_SQLITE_THROW(query.nextRow(), 1, "SQLITE_ERROR[1]: nextRow Err");
  EXPECT_SQLITE_THROW(query.AtEnd(), 1000, "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
  db.Close();  // the failed step finalised the statement
}

TEST(CppSQLite3DB, Utf8NameReachesTheSystemInTheAnsiCodePage) {
  struct PinGbk {
    PinGbk() { PinAnsiCodePage("GBK"); }
    ~PinGbk() { PinAnsiCodePage(""); }
  } pin;
  forge::TempDir dir;
  forge::ApkDataContainer c;
  c.info = {{4, "x"}};
  // "数据.db" as the system names it under GBK, and as the caller passes it, in UTF-8.
  const std::filesystem::path file = WriteContainer(dir, c, "\xCA\xFD\xBE\xDD.db");
  const std::string utf8 = (dir.path() / "数据.db").string();
  forge::ApkDataContainer other;
  other.info = {{9, "y"}};
  CppSQLite3DB db;
  db.Open(WriteContainer(dir, other, "other.db").c_str());
  db.Open(utf8.c_str());  // closes the first connection and opens the second
  CppSQLite3Query query = db.RunQuery(kInfoQuery);
  EXPECT_EQ(query.IntColumn(1), 4);
}

}  // namespace
