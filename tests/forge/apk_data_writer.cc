#include "forge/apk_data_writer.h"

#include <sqlite3.h>

#include <memory>
#include <system_error>

namespace forge {

namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

bool Fail(sqlite3* db, std::string* error) {
  if (error != nullptr) *error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  return false;
}

StmtPtr Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  return StmtPtr(stmt);
}

int BindIndex(sqlite3_stmt* stmt, int column, const std::optional<int>& value) {
  return value ? sqlite3_bind_int(stmt, column, *value) : sqlite3_bind_null(stmt, column);
}

// Binds, steps and resets one insert; true when the row went in.
template <typename Bind>
bool InsertRow(sqlite3_stmt* stmt, Bind bind) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return bind() && sqlite3_step(stmt) == SQLITE_DONE;
}

}  // namespace

bool WriteApkDataContainer(const std::filesystem::path& file, const ApkDataContainer& container,
                           std::string* error) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
  DbPtr db(raw);
  if (rc != SQLITE_OK) return Fail(raw, error);

  std::string schema = "begin;";
  if (container.withInfoTable) {
    schema += "create table apk_file_info(file_index integer, file_path text);";
  }
  if (container.withDataTable) {
    schema +=
        "create table apk_file_data(file_index integer, file_length integer, file_data blob);";
  }
  if (sqlite3_exec(db.get(), schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(db.get(), error);
  }

  if (container.withInfoTable) {
    StmtPtr insert =
        Prepare(db.get(), "insert into apk_file_info(file_index, file_path) values(?, ?);");
    if (!insert) return Fail(db.get(), error);
    for (const ApkFileInfoRow& row : container.info) {
      const bool ok = InsertRow(insert.get(), [&] {
        sqlite3_stmt* s = insert.get();
        const int pathRc = row.filePath ? sqlite3_bind_text(s, 2, row.filePath->data(),
                                                            static_cast<int>(row.filePath->size()),
                                                            SQLITE_TRANSIENT)
                                        : sqlite3_bind_null(s, 2);
        return BindIndex(s, 1, row.fileIndex) == SQLITE_OK && pathRc == SQLITE_OK;
      });
      if (!ok) return Fail(db.get(), error);
    }
  }

  if (container.withDataTable) {
    StmtPtr insert = Prepare(
        db.get(), "insert into apk_file_data(file_index, file_length, file_data) values(?, ?, ?);");
    if (!insert) return Fail(db.get(), error);
    for (const ApkFileDataRow& row : container.data) {
      const bool ok = InsertRow(insert.get(), [&] {
        sqlite3_stmt* s = insert.get();
        std::optional<int64_t> length = row.fileLength;
        if (!length && row.fileData) length = static_cast<int64_t>(row.fileData->size());
        const int lengthRc =
            length ? sqlite3_bind_int64(s, 2, *length) : sqlite3_bind_null(s, 2);
        // An empty chunk is bound from a non-null pointer, so it stays an empty blob, not NULL.
        const int dataRc =
            row.fileData ? sqlite3_bind_blob64(s, 3, row.fileData->data(), row.fileData->size(),
                                               SQLITE_TRANSIENT)
                         : sqlite3_bind_null(s, 3);
        return BindIndex(s, 1, row.fileIndex) == SQLITE_OK && lengthRc == SQLITE_OK &&
               dataRc == SQLITE_OK;
      });
      if (!ok) return Fail(db.get(), error);
    }
  }

  if (sqlite3_exec(db.get(), "commit;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(db.get(), error);
  }
  return true;  // every statement is finalised by now, so closing cannot be refused
}

}  // namespace forge
