#include "extract/database_module.h"

#include "base/cpp_sqlite3.h"
#include "extract/stored_file.h"
#include "platform/file_system.h"

namespace {

// Names are matched as SQLite resolves them (without regard to case). Views count as well, so
// that a container whose tables are views still reaches the container reader, which refuses it.
constexpr const char* kContainerTablesQuery =
    "select count(distinct lower(name)) from sqlite_schema where type in ('table','view') and "
    "lower(name) in ('apk_file_info','apk_file_data');";

}  // namespace

bool IsStandaloneDatabase(const FPath& database) {
  try {
    CppSQLite3DB db;
    db.Open(database.ToUtf8().c_str());
    CppSQLite3Query query = db.RunQuery(kContainerTablesQuery);
    const int tables = query.IntColumn(0);
    query.Finalize();
    db.Close();
    return tables < 2;
  } catch (const CppSQLite3Exception&) {
    return false;
  }
}

uint64_t WriteDatabaseAsIs(const FPath& source, const FPath& outputFolder, const FPath& fileName,
                           const FPath& timeOf, const ManifestTarget& manifest) {
  CopyTimes times;
  const bool known =
      platform::ModificationTime(timeOf.Native(), &times.modified, &times.modifiedNsec);
  times.accessed = times.modified;
  times.accessedNsec = times.modifiedNsec;
  // The copy comes from a decrypted scratch file: the manifest names the module file instead.
  return CopyStoredFile(source, outputFolder, fileName, known ? &times : nullptr, manifest,
                        timeOf)
             ? 1
             : 0;
}
