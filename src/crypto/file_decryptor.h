// The per-file decryption driver: probes a stored module file for plaintext, finds the module's
// key (cached per module, or derived from the password and proved on the file's head), and
// streams the plaintext into a chunk sink or an output file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "base/fpath.h"
#include "base/fstring.h"
#include "core/huawei_backup_handler.h"
#include "crypto/chunk_sink.h"
#include "crypto/ciphers.h"

// At most maxBytes bytes from the start of a file; empty when it cannot be read.
FString ReadFileHead(const FPath& path, size_t maxBytes);

// True when the bytes look like plaintext; then sets handler.m_containerKind to what they hold.
bool IsPlainHead(HuaweiBackupHandler& handler, std::string_view head);

// What DecryptModuleFile did with one stored file.
enum class DecryptResult : int {
  kFailed = -1,       // nothing usable was written; a message has been printed
  kNotEncrypted = 0,  // the stored file is plaintext (m_containerKind says what it holds)
  // To the sink, or to `output` when the sink is empty or the data is no stream; with an empty
  // `output` everything goes to the sink.
  kDecrypted = 1,
};

// The password keys are derived from: the default decryption password when the backupinfo.ini
// of a classic backup declares the backup unencrypted, else the typed one (m_password).
FString KeyPassword(const HuaweiBackupHandler& handler, bool* usesDefault = nullptr);

// A module file's cipher once a key has proved itself on the file's head.
struct ProvedCipher {
  CipherId cipher;
  std::string_view key;
  std::string_view iv;  // as the cipher takes it
  const FPath& input;
};
// Given a proved file whose plaintext is a stream (m_containerKind kStream) before the sink
// gets anything: takes the whole file in the sink's place, answering whether it was read (and
// in *check what its GCM tag showed), or nullopt to leave it to the sink.
using StreamTaker = std::function<std::optional<bool>(const ProvedCipher& proved, FileCheck* check)>;

// The stored file's check (a GCM tag verified or damaged, unchecked for CTR and plain files) is
// added to handler.m_fileChecks for every file decrypted or found in plain. With a taker, the
// plaintext of a stream goes to it first (StreamTaker).
DecryptResult DecryptModuleFile(HuaweiBackupHandler& handler, const FPath& input,
                                const FPath& output, const FString& moduleName, bool skipProbes,
                                ChunkSink sink, const StreamTaker& taker = StreamTaker());

enum class KeyProof {
  kFound,         // a candidate's decryption of the head is plaintext; the key is cached
  kNotEncrypted,  // the stored file is plaintext
  kRejected,      // no candidate decrypts the head into plaintext: the password is wrong
  kFailed,        // no candidate could be made (no module record, no salt, no password)
};

// The trial of the key candidates on the head of a module's first file, as DecryptModuleFile
// makes it, without decrypting the rest or writing anything. Silent.
KeyProof ProveModuleKey(HuaweiBackupHandler& handler, const FPath& input,
                        const FString& moduleName);

// The first `bytes` plaintext bytes of a module file under the module's cached key, without
// probes; empty when the module has no key cached for the typed password or the file cannot be
// read. For a later slice of a stream, whose head is no plaintext head of its own.
FString DecryptHeadWithModuleKey(HuaweiBackupHandler& handler, const FString& moduleName,
                                 const FPath& input, size_t bytes);

// The whole file under the module's cached key into the sink, end mark included, without probes
// or routing (a slice in the middle of a stream may begin with any bytes). False when the module
// has no cached key or the decryption failed.
bool DecryptWithModuleKey(HuaweiBackupHandler& handler, const FString& moduleName,
                          const FPath& input, ChunkSink sink);

// The cipher, key and IV the module's files are decrypted with under the key cached for the
// password typed now, as DecryptModuleFile takes them for a file after the first. False when no
// key is cached or it fits no module cipher.
bool CachedModuleCipher(HuaweiBackupHandler& handler, const FString& moduleName, CipherId* cipher,
                        FString* key, FString* iv);

// Adds a stored file's check to the run's tally and its manifest, as DecryptModuleFile does for
// each file it decrypts: for files decrypted elsewhere, in the order the run settles them.
void NoteFileCheck(HuaweiBackupHandler& handler, FileCheck check, const FPath& input);
