// A thin object layer over the SQLite 3 C interface: a database, a query that walks the rows of
// one statement, and the exception every failure travels as. Nothing here prints; the one caller
// catches CppSQLite3Exception and reports its message.
#pragma once

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

// An SQLite result code (or 1000 for faults the wrapper finds itself) with the message
// "<code name>[<code>]: <text>", allocated with sqlite3_mprintf.
class CppSQLite3Exception {
 public:
  CppSQLite3Exception(int errorCode, const char* errorMessage);
  CppSQLite3Exception(const CppSQLite3Exception& other);
  CppSQLite3Exception& operator=(const CppSQLite3Exception&) = delete;
  virtual ~CppSQLite3Exception();

  int Code() const { return m_errorCode; }
  // The formatted message; an empty text if SQLite could not allocate it.
  const char* Message() const { return m_errorMessage != nullptr ? m_errorMessage : ""; }

  // "SQLITE_OK" ... "SQLITE_DONE", "CPPSQLITE_ERROR" for 1000, "UNKNOWN_ERROR" for the rest.
  static const char* ErrorCodeAsString(int errorCode);

 private:
  int m_errorCode;
  char* m_errorMessage;
};

// The rows of one prepared statement, positioned on the current row. Moving a query hands its
// statement over, so exactly one query finalises it. A query must not outlive its database.
class CppSQLite3Query {
 public:
  CppSQLite3Query() = default;
  CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool ownStmt = true);
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  // Finalises this query's own statement (ignoring a failure), then takes over the other's.
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
  virtual ~CppSQLite3Query();

  bool AtEnd();
  int ColumnCount();
  bool ColumnIsNull(int index);
  int IntColumn(int index, int nullValue = 0);
  // The column as UTF-8 text; NULL gives an empty text. Valid until the next step.
  const char* TextColumn(int index);
  // The column's bytes and their count; the pointer is valid until the next step and may be
  // null when the count is 0.
  const unsigned char* BlobColumn(int index, int& length);
  // Rows delivered by nextRow since the statement was made (the first row is not counted).
  uint64_t RowsStepped() const { return m_rowsStepped; }

  void nextRow();
  void Finalize();

 private:
  void CheckStmt() const;
  void CheckColumn(int index) const;

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_stmt = nullptr;
  bool m_atEnd = true;
  int m_columnCount = 0;
  bool m_ownStmt = false;
  uint64_t m_rowsStepped = 0;
};

// One connection, opened read-only: the database is only ever read, and it can be a file of the
// backup folder itself, which must not be changed (a read-write open could roll a journal back
// into it or create files beside it).
class CppSQLite3DB {
 public:
  CppSQLite3DB() = default;
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
  // Closes an open connection; a connection that still has live queries is released once the
  // last of them is finalised.
  virtual ~CppSQLite3DB();

  // Opens an existing file (never creating one), closing the current connection first. The name
  // is UTF-8 and is handed to the system in the ANSI code page. A file that is not a database
  // opens; the fault shows with the first query.
  void Open(const char* fileName);
  // Throws code 1000 "Unable to close database" while queries of this connection are alive; the
  // connection then stays open.
  void Close();
  // Prepares the whole text and steps it once.
  CppSQLite3Query RunQuery(const char* sql);

 private:
  sqlite3* m_db = nullptr;
  int m_busyTimeoutMs = 60000;
};
