// The media of classic test backups: media kinds (rows of the info.xml media table) whose files
// lie below a first-level folder of the backup folder, written both ways a phone writes them:
// files named by a "Multimedia" list, each AES-128-CTR with the first 16 bytes of
// SHA-256(backup secret) and its own IV, stored as original path + ".enc"; and unlisted files,
// encrypted like module files of the kind's row. Also the apps' installation packages, "*.apk"
// files in the backup folder stored as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace forge {

struct ClassicBackupKeys;
struct ClassicModuleKeys;

inline constexpr int64_t kMediaDefaultTime = 1600000000;  // 2020-09-13

struct MediaListedFile {
  std::string path;     // "Path" as the list gives it, e.g. "\\storage\\emulated\\0\\DCIM\\a.jpg"
  std::string content;  // the plaintext
  int64_t mtime = kMediaDefaultTime;  // of the stored .enc file
  bool stored = true;   // false: listed, but the backup holds no file for it
  // Flips this byte of the stored file after encryption (a damaged file: it carries no check).
  std::optional<size_t> damagedByte;
  // "Iv" as written; empty: 32 hexadecimal digits of the file's random IV.
  std::string ivText;
};

enum class MediaStorage {
  Encrypted,   // with the key of the kind's row, as module files are
  Plain,       // as it is
  ForeignKey,  // with a key the password never yields
};

struct MediaUnlistedFile {
  std::string path;  // relative to the kind's folder
  std::string content;
  int64_t mtime = kMediaDefaultTime;
  MediaStorage storage = MediaStorage::Encrypted;
};

enum class MediaListPlace {
  KindFolder,    // the list lies in the kind's folder
  BackupFolder,  // the list lies in the backup folder
};

struct MediaKind {
  std::string kind;    // the media table row's name ("photo")
  std::string folder;  // the first-level folder; empty: the kind's name
  MediaListPlace listPlace = MediaListPlace::KindFolder;
  std::string listName;  // file name of the list; empty: kind + ".xml"
  std::vector<MediaListedFile> listed;  // no list is written when empty
  std::vector<MediaUnlistedFile> unlisted;
};

struct InstallPackage {
  std::string name;  // "com.example.app.apk"
  std::string content;
  int64_t mtime = kMediaDefaultTime;
};

// The secret listed media files are keyed from: the unwrapped per-backup key when the backup
// has one (case A), else the password.
std::string MediaBackupSecret(const ClassicBackupKeys& backup);
// First 16 bytes of SHA-256(secret), straight from OpenSSL.
std::string MediaKeyFromSecret(const std::string& secret);

// The stored file of a listed path, relative to the kind's folder: leading separators dropped,
// '\' turned into '/', ".enc" added.
std::filesystem::path MediaStoredPath(const std::string& listedPath);

// A "Multimedia" list of (Path, Iv) pairs; texts are escaped.
std::string RenderMultimediaList(const std::vector<std::pair<std::string, std::string>>& files);

// Writes the kind's folder (made even when the kind has no files), its files and its list.
// `module` holds the keys of the kind's row; `seed` makes the listed files' IVs. Throws
// std::runtime_error on failure.
void WriteMediaKind(const std::filesystem::path& backupDir, const MediaKind& kind,
                    const ClassicBackupKeys& backup, const ClassicModuleKeys& module,
                    int encryptType, uint64_t seed);

void WriteInstallPackage(const std::filesystem::path& backupDir, const InstallPackage& package);

// Sets the last-write (and last-access) time of a file. Throws on failure.
void SetFileTime(const std::filesystem::path& file, int64_t seconds);

}  // namespace forge
