// Writes whole classic backup folders with a known password: info.xml with the key material of
// a chosen key scheme, and each module's data in one of the layouts phones have used (a single
// tar or database file, a folder of parts, twin names), every stored file holding a tar archive,
// an APK data container or raw bytes, encrypted with the module's key or stored in plain.
//
//   forge::ClassicBackup backup;
//   backup.modules.push_back({"com.example.app", forge::ClassicLayout::Tar,
//                             {{"", forge::ClassicPayload::Tar({TarEntry::File("a", "A")})}}});
//   forge::WriteClassicBackup(dir, backup);
//   auto handler = forge::OpenClassicBackup(dir, backup.keys.password);
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forge/apk_data_writer.h"
#include "forge/descriptor_writer.h"
#include "forge/key_material.h"
#include "forge/media_files.h"
#include "forge/tar_writer.h"

class HuaweiBackupHandler;

namespace forge {

// Where a module's data lies, named as the module locator looks for it (M the module name).
enum class ClassicLayout {
  Tar,        // M.tar
  Db,         // M.db
  Parts,      // M_appDataTar/ holding the part files
  InnerMain,  // M_appDataTar/inner_main/ holding the part files
  TwinTar,    // M#TwinApp.tar (twin app)
  TwinDb,     // M#TwinApp.db (twin app)
  InnerTwin,  // M_appDataTar/inner_twin/ holding the part files (twin app)
  // Numbered slices of one tar stream: each file's name is its suffix, M.tar.<name> ("0", "1",
  // ...), and each file is encrypted (or stored) on its own.
  SplitTar,
  TwinSplitTar,  // M#TwinApp.tar.<name> (twin app)
};

bool IsFolderLayout(ClassicLayout layout);
bool IsTwinLayout(ClassicLayout layout);
// The module's data below the backup folder: its file, or the folder of its parts.
std::filesystem::path ClassicDataPath(ClassicLayout layout, const std::string& module);

// What a stored file holds once decrypted.
struct ClassicPayload {
  enum class Kind { Tar, ApkData, Bytes, Database };
  Kind kind = Kind::Tar;
  TarFormat tarFormat = TarFormat::Ustar;
  std::vector<TarEntry> entries;  // Tar
  ApkDataContainer container;     // ApkData
  bool walMode = false;           // ApkData: the database is in WAL journal mode
  std::vector<std::string> sql;   // Database: a fresh database made by these statements
  std::string bytes;              // Bytes: these bytes first,
  uint64_t patternSize = 0;       // then this many bytes of forge::PatternBytes(patternSeed, ...)
  uint64_t patternSeed = 0;

  static ClassicPayload Tar(std::vector<TarEntry> entries, TarFormat format = TarFormat::Ustar);
  static ClassicPayload Apk(ApkDataContainer container, bool walMode = false);
  static ClassicPayload Raw(std::string bytes, uint64_t patternSize = 0, uint64_t patternSeed = 0);
  // An SQLite database of the phone's own (system data: contacts, messages, call logs).
  static ClassicPayload Database(std::vector<std::string> statements);
};

// A call log as a phone's system data holds it: table calls_tb with one row per call.
std::vector<std::string> CallLogStatements();

// The tar archive of the entries cut into consecutive slices of `sliceSize` bytes (the last one
// shorter), as Raw payloads: only the first begins with a tar header when the cuts fall inside
// entries.
std::vector<ClassicPayload> TarSlices(const std::vector<TarEntry>& entries, size_t sliceSize,
                                      TarFormat format = TarFormat::Ustar);

enum class ClassicStorage {
  Encrypted,   // with the module's file key, as the phone stores it
  Plain,       // the payload as it is
  ForeignKey,  // encrypted with a key the backup's password never yields: it cannot decrypt
};

struct ClassicFile {
  std::string name;  // file name in the parts folder; unused by the single-file layouts
  ClassicPayload payload;
  ClassicStorage storage = ClassicStorage::Encrypted;
};

struct ClassicModule {
  std::string name;  // the module (package) name, also its info.xml row
  ClassicLayout layout = ClassicLayout::Tar;
  std::vector<ClassicFile> files;  // the single-file layouts take the first
  std::string table = kModuleTable;  // the info.xml table of its row
};

struct ClassicBackup {
  ClassicKeyOptions keys;  // key scheme, password, iterations, seed
  int encryptType = 0;     // 1 and 2 AES-256-GCM, anything else AES-256-CTR
  // A name may come more than once (its main app and its twin); it has one info.xml row and
  // one key.
  std::vector<ClassicModule> modules;
  std::optional<std::string> backupInfoIni;  // backupinfo.ini, written as given
  std::vector<XmlColumn> headerColumns;      // further HeaderInfo columns of info.xml
  // Rows of the info.xml media table with their folders and files, after the module rows.
  std::vector<MediaKind> media;
  std::vector<InstallPackage> installPackages;  // *.apk in the backup folder
};

// What was written, with the keys, for tests that need them.
struct ClassicBackupFiles {
  std::filesystem::path dir;
  ClassicBackupKeys keys;
  std::map<std::string, ClassicModuleKeys> modules;  // by module name, media kinds included
  std::string mediaSecret;  // what listed media files are keyed from
};

// Writes info.xml and the modules' files into `dir` (made when missing). Throws
// std::runtime_error when anything cannot be written.
ClassicBackupFiles WriteClassicBackup(const std::filesystem::path& dir,
                                      const ClassicBackup& backup);

// A backupinfo.ini whose headerinfo section holds isencypt (0: the backup uses the default
// decryption password). UTF-16 little-endian with its byte order mark when `utf16`.
std::string BackupInfoIni(int isencypt, bool utf16 = false);

// A handler on the folder with its descriptor loaded and the password set, as the dialog
// leaves it before an extraction.
std::unique_ptr<HuaweiBackupHandler> OpenClassicBackup(const std::filesystem::path& dir,
                                                       const std::string& password);

}  // namespace forge
