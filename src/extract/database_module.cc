#include "extract/database_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "base/cpp_sqlite3.h"
#include "extract/output_file.h"
#include "platform/file_system.h"

namespace {

// Names are matched as SQLite resolves them (without regard to case). Views count as well, so
// that a container whose tables are views still reaches the container reader, which refuses it.
constexpr const char* kContainerTablesQuery =
    "select count(distinct lower(name)) from sqlite_schema where type in ('table','view') and "
    "lower(name) in ('apk_file_info','apk_file_data');";

constexpr size_t kCopyPiece = 256 * 1024;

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
                           const FPath& timeOf) {
  const int in = ::open(source.Native().c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0;
  OutputFile out;
  bool ok = out.Open(outputFolder, fileName, false);
  std::vector<char> piece(kCopyPiece);
  uint64_t offset = 0;
  while (ok) {
    const ssize_t n = ::read(in, piece.data(), piece.size());
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    ok = out.WriteAt(offset, piece.data(), static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  ::close(in);
  int64_t seconds = 0, nanoseconds = 0;
  if (ok && platform::ModificationTime(timeOf.Native(), &seconds, &nanoseconds)) {
    out.SetTimes(seconds, seconds, nanoseconds, nanoseconds);
  }
  return out.Close() && ok ? 1 : 0;
}
