#include "base/cpp_sqlite3.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "base/codepage.h"

namespace {

constexpr int kWrapperError = 1000;

}  // namespace

CppSQLite3Exception::CppSQLite3Exception(int errorCode, const char* errorMessage)
    : m_errorCode(errorCode),
      m_errorMessage(sqlite3_mprintf("%s[%d]: %s", ErrorCodeAsString(errorCode), errorCode,
                                     errorMessage != nullptr ? errorMessage : "")) {}

CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : m_errorCode(other.m_errorCode),
      m_errorMessage(other.m_errorMessage != nullptr ? sqlite3_mprintf("%s", other.m_errorMessage)
                                                     : nullptr) {}

CppSQLite3Exception::~CppSQLite3Exception() { sqlite3_free(m_errorMessage); }

const char* CppSQLite3Exception::ErrorCodeAsString(int errorCode) {
  switch (errorCode) {
    case SQLITE_OK: return "SQLITE_OK";
    case SQLITE_ERROR: return "SQLITE_ERROR";
    case SQLITE_INTERNAL: return "SQLITE_INTERNAL";
    case SQLITE_PERM: return "SQLITE_PERM";
    case SQLITE_ABORT: return "SQLITE_ABORT";
    case SQLITE_BUSY: return "SQLITE_BUSY";
    case SQLITE_LOCKED: return "SQLITE_LOCKED";
    case SQLITE_NOMEM: return "SQLITE_NOMEM";
    case SQLITE_READONLY: return "SQLITE_READONLY";
    case SQLITE_INTERRUPT: return "SQLITE_INTERRUPT";
    case SQLITE_IOERR: return "SQLITE_IOERR";
    case SQLITE_CORRUPT: return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND: return "SQLITE_NOTFOUND";
    case SQLITE_FULL: return "SQLITE_FULL";
    case SQLITE_CANTOPEN: return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL: return "SQLITE_PROTOCOL";
    case SQLITE_EMPTY: return "SQLITE_EMPTY";
    case SQLITE_SCHEMA: return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG: return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT: return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH: return "SQLITE_MISMATCH";
    case SQLITE_MISUSE: return "SQLITE_MISUSE";
    case SQLITE_NOLFS: return "SQLITE_NOLFS";
    case SQLITE_AUTH: return "SQLITE_AUTH";
    case SQLITE_FORMAT: return "SQLITE_FORMAT";
    case SQLITE_RANGE: return "SQLITE_RANGE";
    case SQLITE_ROW: return "SQLITE_ROW";
    case SQLITE_DONE: return "SQLITE_DONE";
    case kWrapperError: return "CPPSQLITE_ERROR";
    default: return "UNKNOWN_ERROR";
  }
}

// --- CppSQLite3Query ---

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool ownStmt)
    : m_db(db),
      m_stmt(stmt),
      m_atEnd(atEnd),
      m_columnCount(sqlite3_column_count(stmt)),
      m_ownStmt(ownStmt) {}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_db(other.m_db),
      m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_atEnd(other.m_atEnd),
      m_columnCount(other.m_columnCount),
      m_ownStmt(other.m_ownStmt),
      m_rowsStepped(other.m_rowsStepped) {}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  if (this == &other) return *this;
  try {
    Finalize();
  } catch (const CppSQLite3Exception&) {
    // sqlite3_finalize frees the statement even when it reports an earlier failure.
  }
  m_db = other.m_db;
  m_stmt = std::exchange(other.m_stmt, nullptr);
  m_atEnd = other.m_atEnd;
  m_columnCount = other.m_columnCount;
  m_ownStmt = other.m_ownStmt;
  m_rowsStepped = other.m_rowsStepped;
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
  try {
    Finalize();
  } catch (const CppSQLite3Exception&) {
  }
}

void CppSQLite3Query::CheckStmt() const {
  if (m_stmt == nullptr) throw CppSQLite3Exception(kWrapperError, "Null Virtual Machine pointer");
}

void CppSQLite3Query::CheckColumn(int index) const {
  CheckStmt();
  if (index < 0 || index > m_columnCount - 1) {
    throw CppSQLite3Exception(kWrapperError, "Invalid field index requested");
  }
}

bool CppSQLite3Query::AtEnd() {
  CheckStmt();
  return m_atEnd;
}

int CppSQLite3Query::ColumnCount() {
  CheckStmt();
  return m_columnCount;
}

bool CppSQLite3Query::ColumnIsNull(int index) {
  CheckColumn(index);
  return sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

int CppSQLite3Query::IntColumn(int index, int nullValue) {
  CheckColumn(index);
  if (sqlite3_column_type(m_stmt, index) == SQLITE_NULL) return nullValue;
  return sqlite3_column_int(m_stmt, index);
}

const char* CppSQLite3Query::TextColumn(int index) {
  CheckColumn(index);
  const unsigned char* text = sqlite3_column_text(m_stmt, index);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

const unsigned char* CppSQLite3Query::BlobColumn(int index, int& length) {
  CheckColumn(index);
  length = sqlite3_column_bytes(m_stmt, index);
  return static_cast<const unsigned char*>(sqlite3_column_blob(m_stmt, index));
}

void CppSQLite3Query::nextRow() {
  CheckStmt();
  const int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) {
    ++m_rowsStepped;
  } else if (rc == SQLITE_DONE) {
    m_atEnd = true;
  } else {
    const int finalizeRc = sqlite3_finalize(std::exchange(m_stmt, nullptr));
    throw CppSQLite3Exception(finalizeRc, "nextRow Err");
  }
}

void CppSQLite3Query::Finalize() {
  if (m_stmt == nullptr || !m_ownStmt) return;
  const int rc = sqlite3_finalize(std::exchange(m_stmt, nullptr));
  m_rowsStepped = 0;
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
}

// --- CppSQLite3DB ---

CppSQLite3DB::~CppSQLite3DB() {
  // close_v2 never refuses: with statements still alive the connection is freed with the last.
  if (m_db != nullptr) sqlite3_close_v2(std::exchange(m_db, nullptr));
}

void CppSQLite3DB::Open(const char* fileName) {
  Close();
  // SQLite hands the name to open(2) as it is, so it must be the system's bytes.
  const std::string native = WideToMultiByte(
      CodePage::Acp, MultiByteToWide(CodePage::Utf8, fileName != nullptr ? fileName : ""));
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(native.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    CppSQLite3Exception error(rc, sqlite3_errmsg(db));  // null db: "out of memory"
    sqlite3_close(db);
    throw error;
  }
  m_db = db;
  sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
}

void CppSQLite3DB::Close() {
  if (m_db == nullptr) return;
  if (sqlite3_close(m_db) != SQLITE_OK) {
    throw CppSQLite3Exception(kWrapperError, "Unable to close database");
  }
  m_db = nullptr;
}

CppSQLite3Query CppSQLite3DB::RunQuery(const char* sql) {
  if (m_db == nullptr) throw CppSQLite3Exception(kWrapperError, "Database not open");
  sqlite3_stmt* stmt = nullptr;
  const int prepareRc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
  if (prepareRc != SQLITE_OK) throw CppSQLite3Exception(prepareRc, sqlite3_errmsg(m_db));
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return CppSQLite3Query(m_db, stmt, true);
  if (rc == SQLITE_ROW) return CppSQLite3Query(m_db, stmt, false);
  const int finalizeRc = sqlite3_finalize(stmt);
  // An empty text prepares to no statement at all; stepping that is the failure to report.
  throw CppSQLite3Exception(finalizeRc != SQLITE_OK ? finalizeRc : rc, sqlite3_errmsg(m_db));
}
