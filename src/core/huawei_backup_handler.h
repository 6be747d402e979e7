// HuaweiBackupHandler: one opened backup folder. It holds what the descriptor says (phone facts,
// key material, encryption type, module table), the generation, and the state an extraction
// builds up (password, iteration choice, module key cache, kind of the data just decrypted).
//
// Every layer below the front ends works through it, so this header includes nothing above
// base/: the archive extractor it owns is only declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "base/fbase_map.h"
#include "base/file_check.h"
#include "base/file_manifest.h"
#include "base/fpath.h"
#include "base/fstring.h"
#include "base/module_table.h"
#include "base/run_control.h"
#include "base/run_items.h"

class ArchiveExtractor;

// A backup made to OTG storage derives its keys with exactly this many iterations.
inline constexpr int32_t kOtgKeyIterations = 10000;

// How far a classic module's decryption may run ahead of its archive reader before a write into
// the pipe between them blocks.
inline constexpr size_t kDefaultPipeBytes = 64ull << 20;

// Which descriptor the backup has; fixed by LoadDescriptor.
enum class BackupGeneration : int32_t {
  kUnknown = -1,  // not loaded yet
  kClassic = 0,   // info.xml
  kNext = 1,      // HarmonyOS NEXT, .info.json
};

// What the module data last decrypted holds, learnt from its plaintext head.
enum class ContainerKind : int32_t {
  kUnknown = 0,
  kSqlite = 1,  // an APK data container (SQLite database)
  kStream = 2,  // an archive or other plain stream
};

class HuaweiBackupHandler {
 public:
  // Backup-wide key material, kept exactly as the descriptor stores it (decoded later).
  struct HWBACKUP_KEYINFO {
    FString perBackupKey;    // info.xml e_perbackupkey, hexadecimal
    FString pwKeySalt;       // info.xml pwkey_salt, hexadecimal
    bool encryptOpenSSL = false;  // info.xml encrypt_openssl
    FString backupKey;       // .info.json backupKey, base64
    FString backupSalt;      // .info.json backupSalt, base64
    FString backupIv;        // .info.json backupIv, base64; stored only
    FString checkMsg;        // info.xml checkMsg: expected value and salt, hexadecimal
  };

  // One module of the module table: one app, or one twin instance of a NEXT backup.
  using HWBACKUP_MODULEINFO = ::HWBACKUP_MODULEINFO;

  explicit HuaweiBackupHandler(FPath backupDir);
  // Wipes the secrets it still holds (ForgetSecrets).
  ~HuaweiBackupHandler();
  HuaweiBackupHandler(const HuaweiBackupHandler&) = delete;
  HuaweiBackupHandler& operator=(const HuaweiBackupHandler&) = delete;

  // Overwrites the password, the passwords the cached keys were found with and the cached keys,
  // and empties them: the next run derives its keys afresh.
  void ForgetSecrets();

  // Reads the descriptor unless the module table is already filled; true when the table holds
  // at least one module.
  bool LoadDescriptor();
  bool ReadInfoXml(const FPath& path);
  bool ReadInfoJson(const FPath& path);

  // A copy of the module record of that name, or null.
  std::unique_ptr<const HWBACKUP_MODULEINFO> FindModule(const FString& name) const {
    return m_modules.Find(name);
  }

  // Unpacks the archive open in m_archiveExtractor into the output folder, each entry re-rooted
  // under `rootName` (ReRootToModule); answers the files written.
  uint64_t ExtractArchiveEntries(const FPath& rootName, const FPath& outputFolder);
  // Unpacks decrypted module data that lies on disk, by m_containerKind: an APK data container
  // (SQLite) or an archive file; an unknown kind writes nothing. Answers the files written.
  uint64_t ExtractDecryptedFile(const FPath& dataPath, const FPath& outputFolder,
                                const FString& moduleName);

  // Descriptor facts: set once by loading (LoadDescriptor and the readers), then only read.
  FString m_productBrand;
  FString m_productModel;
  FString m_versionRelease;
  // Version fields of the backup itself as the descriptor names them: info.xml HeaderInfo
  // columns (in document order) and .info.json BackupFileHeaderInfo members (by name) whose
  // names hold "version".
  std::vector<std::pair<FString, FString>> m_backupVersions;
  bool m_encryptWithOpenSSL = false;
  HWBACKUP_KEYINFO m_keyInfo;
  int32_t m_encryptType = 0;
  ModuleTable m_modules;
  // The media kinds ("photo", "video", ...): the names that rows of the info.xml media table
  // added to m_modules, in document order.
  std::vector<FString> m_mediaKinds;
  BackupGeneration m_generation = BackupGeneration::kUnknown;
  FPath m_backupDir;  // given at construction

  // The state of runs: set by the front end and the worker for each run, and learnt by the
  // decryption driver while it runs.
  //
  // The user's choice for this run, set by the worker from the front end: 0 try 10000 then 5000
  // key iterations, or 10000 only (an OTG backup). The run never changes it.
  int32_t m_iterationChoice = 0;
  // The iterations key derivation tries: the choice at the start of a run, then the count that
  // found the last module key (0, 10000 or 5000).
  int32_t m_keyIterations = 0;
  // Module name -> (file key, IV, container kind of the file the key was found on).
  FBaseMap<FString, std::tuple<FString, FString, ContainerKind>> m_moduleKeys;
  // Module name -> the typed password (m_password) its m_moduleKeys entry was found with. A call
  // made under another password drops the entry and derives afresh, so a key accepted without
  // a head proof never outlives the password it came from.
  FBaseMap<FString, FString> m_moduleKeyPasswords;
  ContainerKind m_containerKind = ContainerKind::kUnknown;  // of the module file last decrypted
  FString m_password;  // as typed (ANSI), stored by the front end at each start
  std::function<FString(const FString&)> m_passwordPrompt;  // no part installs one
  // Writes the files of archive data; quiet, and joins an entry split across part archives.
  std::unique_ptr<ArchiveExtractor> m_archiveExtractor;
  // Threads that write the files of archives and NEXT lists (1: one writer, as each file comes);
  // by default one per core, at most 8. Given to m_archiveExtractor when a run starts. 0 has the
  // thread reading a NEXT list decrypt and write every listed file itself.
  unsigned m_writerThreads = 1;
  // Bytes of decrypted stream a classic module's run lets decryption get ahead of the archive
  // reader (its ring, all of it touched as it turns). Runs side by side take a smaller one.
  size_t m_pipeBytes = kDefaultPipeBytes;
  // Module files of the current run refused because no key candidate fitted ("Backup password
  // err.") or NEXT lists that decrypted to something unreadable: the two faces of a wrong
  // password. The worker clears it when a run starts.
  int32_t m_passwordFailures = 0;
  // The run under way: its stop request and the count of stored bytes read. Set by the worker
  // for the length of a run, null between runs.
  RunControl* m_run = nullptr;
  // What the run under way did not write (passed over by rule, failed). Set by the worker for
  // the length of a run, null between runs: writers add to it when it is there.
  RunItems* m_items = nullptr;
  // Where the run under way records the files it writes (no manifest: none are). Set by the
  // worker for the length of a run.
  ManifestTarget m_manifest;
  // The integrity checks of every stored file the current run decrypted or read in plain. The
  // worker clears it when a run starts.
  FileCheckTally m_fileChecks;
  // While the handler lives, files below m_backupDir are read only inside it
  // (platform::BackupFolderRegistration).
  std::shared_ptr<void> m_backupReads;
};
