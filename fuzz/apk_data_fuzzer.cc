// Arbitrary bytes as a decrypted APK data container (an SQLite database), unpacked into a fresh
// folder with a bait folder beside it. Nothing may land outside the output folder, only regular
// files and folders may be made, and every file counted must be on disk.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/huawei_backup_handler.h"
#include "tree_check.h"

namespace {

namespace fs = std::filesystem;

constexpr char kBait[] = "bait-content-5c21";

// The most files the container can yield: its distinct file indexes other than -1. Read with
// SQLite directly; 0 when the table cannot be read.
uint64_t DistinctIndexes(const fs::path& db) {
  sqlite3* handle = nullptr;
  uint64_t n = 0;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(handle,
                           "select count(distinct i) from (select coalesce(cast(file_index as "
                           "integer), 0) as i from apk_file_info) where i != -1;",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      n = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(handle);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static forge::TempDir root;
  static const fs::path parent = root.path() / "parent";
  static const fs::path db = root.path() / "data.db";
  static std::set<std::string> before;
  if (before.empty()) {
    forge::WriteDescriptorFile(parent / "bait" / "keep", kBait);
    before = fuzz::Listing(parent);
  }
  fuzz::PickAnsiCodePage(data, size);
  fuzz::RemoveTree(db);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) fuzz::RemoveTree(db.string() + suffix);
  forge::WriteDescriptorFile(db, std::string_view(reinterpret_cast<const char*>(data), size));

  const fs::path out = parent / "out";
  fs::create_directories(out);
  HuaweiBackupHandler handler(fuzz::ToFPath(root.path()));
  handler.m_containerKind = ContainerKind::kSqlite;
  const uint64_t count =
      handler.ExtractDecryptedFile(fuzz::ToFPath(db), fuzz::ToFPath(out), "com.example.app");

  const fuzz::TreeCensus census = fuzz::Census(out);
  if (std::getenv("FUZZ_VERBOSE")) {
    std::fprintf(stderr, "count %llu, %llu files\n", static_cast<unsigned long long>(count),
                 static_cast<unsigned long long>(census.regular));
  }
  FUZZ_CHECK(census.other == 0, "%s is no file or folder",
             fuzz::Printable(census.firstOther).c_str());
  // Two indexes may name one path (the later replaces the earlier, both counted), and a file cut
  // short by a database fault stays on disk uncounted; so the count is bounded by the indexes,
  // and a count means at least one file.
  const uint64_t indexes = DistinctIndexes(db);
  FUZZ_CHECK(count <= indexes, "count %llu, %llu indexes", static_cast<unsigned long long>(count),
             static_cast<unsigned long long>(indexes));
  FUZZ_CHECK(count == 0 || census.regular > 0, "count %llu with no file",
             static_cast<unsigned long long>(count));
  fuzz::RemoveTree(out);
  FUZZ_CHECK(fuzz::Listing(parent) == before, "the parent folder changed");
  FUZZ_CHECK(fuzz::ReadWhole(parent / "bait" / "keep") == kBait, "bait changed");
  return 0;
}
