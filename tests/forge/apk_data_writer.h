// Writes APK data containers: SQLite databases whose apk_file_info table maps file indexes to
// paths and whose apk_file_data table holds the files' bytes as runs of chunk rows. Rows are
// stored in the order given, which is the order a plain select returns them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace forge {

struct ApkFileInfoRow {
  std::optional<int> fileIndex;         // nullopt stores NULL
  std::optional<std::string> filePath;  // UTF-8; nullopt stores NULL
};

struct ApkFileDataRow {
  std::optional<int> fileIndex;         // nullopt stores NULL
  std::optional<std::string> fileData;  // stored as a blob; nullopt stores NULL
  // Stored in file_length; when unset, the chunk's size (NULL for a NULL chunk).
  std::optional<int64_t> fileLength;
};

struct ApkDataContainer {
  std::vector<ApkFileInfoRow> info;
  std::vector<ApkFileDataRow> data;
  // Leaving a table out makes a container whose query for it fails.
  bool withInfoTable = true;
  bool withDataTable = true;
};

// Creates (or replaces) the database file. False, with the reason in *error when given, if
// SQLite refused any step.
bool WriteApkDataContainer(const std::filesystem::path& file, const ApkDataContainer& container,
                           std::string* error = nullptr);

}  // namespace forge
