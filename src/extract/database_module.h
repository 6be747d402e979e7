// Module data that is an SQLite database of its own: the system data of a backup (contacts,
// messages, call logs, calendars, settings) is stored as M.db and decrypts to the database the
// phone keeps, not to an APK data container. Such a database is the user's data as it stands
// and is written out whole.
#pragma once

#include <cstdint>

#include "base/file_manifest.h"
#include "base/fpath.h"

// True when the file opens as an SQLite database whose schema can be read and lacks one of the
// two tables of an APK data container (apk_file_info, apk_file_data). Only the schema is read,
// read-only. A file that is no readable database answers false: the container reader reports it.
bool IsStandaloneDatabase(const FPath& database);

// Copies the database `source` as it is to outputFolder/fileName (through the confined writer)
// with `timeOf`'s last-write time as its access and write times. Answers 1 when the copy is
// whole, else 0 (a partial copy is left as it is, uncounted). The copy is recorded in
// `manifest`'s manifest, when it has one, as coming from `timeOf`.
uint64_t WriteDatabaseAsIs(const FPath& source, const FPath& outputFolder, const FPath& fileName,
                           const FPath& timeOf, const ManifestTarget& manifest = {});
