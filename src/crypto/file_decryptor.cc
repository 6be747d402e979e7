#include "crypto/file_decryptor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "base/diag.h"
#include "crypto/ciphers.h"
#include "crypto/codecs.h"
#include "crypto/key_derivation.h"
#include "descriptors/ini_file.h"
#include "descriptors/settings.h"
#include "platform/file_system.h"
#include "platform/backup_file.h"
#include "platform/process_secrets.h"

namespace {

constexpr std::string_view kSqliteMagic = "SQLite format 3";

// A stored file is recognised as plain from this many bytes; a key is proved on this many.
constexpr size_t kStoredProbeBytes = 16;
constexpr size_t kKeyProofBytes = 32;
// encMsgV3: 64 hexadecimal digits of module salt, then 32 of IV.
constexpr size_t kEncMsgLength = 96;
constexpr size_t kEncMsgSaltDigits = 64;
// GCM in OpenSSL mode takes the first 12 bytes of the descriptor's 16-byte IV.
constexpr size_t kOpenSslGcmIvLength = 12;
// The module ciphers are AES-256 only.
constexpr size_t kFileKeyLength = 32;
// backupinfo.ini holds a few lines; only this much of it is read, so a huge file cannot make
// the decryption hold it in memory.
constexpr size_t kBackupInfoMaxBytes = size_t{1} << 20;

struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

bool IsTextByte(unsigned char c) {
  return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n' || c == '\t';
}

// Length of the well-formed UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF) of the non-ASCII character starting at s[i]; 0 when there is none. A sequence
// cut short by the end of `s` counts when `cutAtEnd`, as far as its bytes go.
size_t Utf8CharLength(std::string_view s, size_t i, bool cutAtEnd) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return cutAtEnd ? s.size() - i : 0;
    const unsigned char c = static_cast<unsigned char>(s[i + k]);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// Printable ASCII, CR, LF, TAB and well-formed UTF-8 characters (tar entry names are UTF-8, and
// a pax header's name runs on past the 32 bytes of a head, cutting a character).
bool IsTextRun(std::string_view s, bool cutAtEnd) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!IsTextByte(c)) return false;
      ++i;
      continue;
    }
    const size_t n = Utf8CharLength(s, i, cutAtEnd);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The cipher a module file is decrypted with, and the IV as that cipher takes it.
struct CipherChoice {
  CipherId cipher;
  std::string_view iv;
};

CipherChoice ChooseCipher(const HuaweiBackupHandler& handler, std::string_view iv) {
  if (handler.m_encryptType == 1 || handler.m_encryptType == 2) {
    if (handler.m_encryptWithOpenSSL && iv.size() > kOpenSslGcmIvLength) {
      iv = iv.substr(0, kOpenSslGcmIvLength);
    }
    return {CipherId::Aes256Gcm, iv};
  }
  return {CipherId::Aes256Ctr, iv};
}

enum class KeyTrial {
  kDecrypted,     // the plaintext went to the sink or the output file
  kHeadRejected,  // the decrypted head is no plaintext: a wrong key; nothing was written
  kFailed,        // the files could not be opened or written
};

// Whether the key decrypts the file's head into plaintext (which sets m_containerKind). With
// `withoutTag` the tag at the end of a GCM file is kept out of a short file's head, so that a
// file of fewer plaintext bytes than a head (a short NEXT list) is judged on its plaintext only.
bool HeadProves(HuaweiBackupHandler& handler, std::string_view key, std::string_view iv,
                const FPath& input, bool withoutTag = false) {
  // A key of another length would be tried on the head with a smaller AES than the file gets.
  if (key.size() != kFileKeyLength) return false;
  const CipherChoice choice = ChooseCipher(handler, iv);
  FString head = ReadFileHead(input, kKeyProofBytes + kGcmTagLength);
  if (withoutTag && IsGcmCipher(choice.cipher)) {
    head.resize(head.size() > kGcmTagLength
                    ? std::min(head.size() - kGcmTagLength, kKeyProofBytes)
                    : 0);
  } else {
    head.resize(std::min(head.size(), kKeyProofBytes));
  }
  const FString plain = choice.cipher == CipherId::Aes256Gcm
                            ? GcmDecryptBuffer(key, choice.iv, head)
                            : CtrDecryptBuffer(key, choice.iv, head);
  // A cipher that refused the IV answers nothing, which must not read as an empty file.
  return plain.size() == head.size() && IsPlainHead(handler, plain);
}

KeyTrial TryKey(HuaweiBackupHandler& handler, ChunkSink sink, const StreamTaker& taker,
                std::string_view key, std::string_view iv, const FPath& input,
                const FPath& output, bool prove, FileCheck* check) {
  const CipherChoice choice = ChooseCipher(handler, iv);
  if (key.size() != kFileKeyLength) return KeyTrial::kHeadRejected;
  if (prove && !HeadProves(handler, key, iv, input)) return KeyTrial::kHeadRejected;
  // Without an output path every plaintext goes to the sink, whatever the head test found.
  const bool toSink = sink && (handler.m_containerKind == ContainerKind::kStream || output.empty());
  if (toSink && taker && handler.m_containerKind == ContainerKind::kStream) {
    if (const std::optional<bool> taken = taker({choice.cipher, key, choice.iv, input}, check)) {
      return *taken ? KeyTrial::kDecrypted : KeyTrial::kFailed;
    }
  }
  const bool ok =
      toSink ? DecryptFileToSink(choice.cipher, key, choice.iv, input, std::move(sink), check)
             : DecryptFileToFile(choice.cipher, key, choice.iv, input, output, check);
  return ok ? KeyTrial::kDecrypted : KeyTrial::kFailed;
}

// Whether a file's head, decrypted with the key, begins with SQLite's header.
bool HeadIsSqlite(const HuaweiBackupHandler& handler, std::string_view key, std::string_view iv,
                  const FPath& input) {
  if (key.size() != kFileKeyLength) return false;
  const CipherChoice choice = ChooseCipher(handler, iv);
  const FString head = ReadFileHead(input, kSqliteMagic.size());
  const FString plain = choice.cipher == CipherId::Aes256Gcm
                            ? GcmDecryptBuffer(key, choice.iv, head)
                            : CtrDecryptBuffer(key, choice.iv, head);
  return plain.size() == kSqliteMagic.size() && std::string_view(plain) == kSqliteMagic;
}

// The module's cached key when it was found under the password typed now; a key found under
// another password is dropped.
const std::tuple<FString, FString, ContainerKind>* CachedKey(HuaweiBackupHandler& handler,
                                                             const FString& moduleName) {
  const auto* cached = handler.m_moduleKeys.Find(moduleName);
  if (cached == nullptr) return nullptr;
  const FString* password = handler.m_moduleKeyPasswords.Find(moduleName);
  if (password != nullptr && *password == handler.m_password) return cached;
  handler.m_moduleKeys.Erase(moduleName);
  handler.m_moduleKeyPasswords.Erase(moduleName);
  return nullptr;
}

// backupinfo.ini declares the backup unencrypted (isencypt 0 in [headerinfo]): it was then
// written under the default decryption password. The file is narrow text, or UTF-16LE after
// an FF FE byte order mark.
bool BackupInfoSaysDefaultKey(const FPath& backupDir) {
  FPath path = backupDir;
  path.Append("backupinfo.ini");
  if (!path.Exists()) return false;
  FString text = ReadFileHead(path, kBackupInfoMaxBytes);
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
      static_cast<unsigned char>(text[1]) == 0xFE) {
    // The file ends without a terminating zero and may end in half a code unit (dropped).
    std::u16string units((text.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      const unsigned char lo = static_cast<unsigned char>(text[2 + 2 * i]);
      const unsigned char hi = static_cast<unsigned char>(text[3 + 2 * i]);
      units[i] = static_cast<char16_t>(lo | (hi << 8));
    }
    text = Utf16ToAnsi(units.c_str());
  }
  IniFile ini;
  ini.Parse(text);
  return ini.GetInt("headerinfo", "isencypt") == 0;
}

}  // namespace

FString ReadFileHead(const FPath& path, size_t maxBytes) {
  if (path.empty() || maxBytes == 0) return {};
  const std::filesystem::path native = path.Native();
  const int64_t size = platform::FileSize(native);
  if (size <= 0) return {};
  const int fd = platform::OpenForReading(native);
  if (fd < 0) return {};
  std::unique_ptr<FILE, FileClose> file(::fdopen(fd, "rb"));
  if (!file) {
    ::close(fd);
    return {};
  }
  FString head(static_cast<size_t>(std::min<uint64_t>(maxBytes, static_cast<uint64_t>(size))),
               '\0');
  size_t got = 0;
  while (got < head.size()) {
    const size_t n = std::fread(head.data() + got, 1, head.size() - got, file.get());
    if (n == 0) break;
    got += n;
  }
  // A file that shrank or failed to read gives what it gave, never made-up zero bytes.
  head.resize(got);
  return head;
}

bool IsPlainHead(HuaweiBackupHandler& handler, std::string_view head) {
  if (head.size() >= kSqliteMagic.size() && head.substr(0, kSqliteMagic.size()) == kSqliteMagic) {
    handler.m_containerKind = ContainerKind::kSqlite;
    return true;
  }
  // Text up to the first zero byte, then nothing but zeros: an empty or zero-filled head, a tar
  // header (entry name, zero padding), text. Ciphertext passes this only by extreme chance.
  const size_t zero = head.find('\0');
  if (zero == std::string_view::npos) {
    if (!IsTextRun(head, true)) return false;
  } else {
    if (head.find_first_not_of('\0', zero) != std::string_view::npos) return false;
    if (!IsTextRun(head.substr(0, zero), false)) return false;
  }
  handler.m_containerKind = ContainerKind::kStream;
  return true;
}

namespace {

// The module's salt and IV from its record; empty when the text decodes to nothing.
void ModuleSaltAndIv(const HuaweiBackupHandler& handler,
                     const HuaweiBackupHandler::HWBACKUP_MODULEINFO& module, FString* salt,
                     FString* iv) {
  if (handler.m_generation == BackupGeneration::kNext) {
    *salt = Base64Decode(module.encryptionSalt);
    *iv = Base64Decode(module.encryptionIv);
  } else if (module.encMsgV3.size() == kEncMsgLength) {
    const std::string_view encMsg = module.encMsgV3;
    *salt = HexDecode(encMsg.substr(0, kEncMsgSaltDigits));
    *iv = HexDecode(encMsg.substr(kEncMsgSaltDigits));
  }
}

void CacheModuleKey(HuaweiBackupHandler& handler, const FString& moduleName,
                    const FileKeyCandidate& candidate, const FString& iv) {
  handler.m_moduleKeys.Erase(moduleName);
  handler.m_moduleKeys.Insert(moduleName,
                              std::make_tuple(candidate.key, iv, handler.m_containerKind));
  handler.m_moduleKeyPasswords.Erase(moduleName);
  handler.m_moduleKeyPasswords.Insert(moduleName, handler.m_password);
  handler.m_keyIterations = candidate.iterations;
}

DecryptResult DecryptAndCheck(HuaweiBackupHandler& handler, const FPath& input, const FPath& output,
                    const FString& moduleName, bool skipProbes, ChunkSink sink,
                    const StreamTaker& taker, FileCheck* check) {
  if (!skipProbes) {
    handler.m_containerKind = ContainerKind::kUnknown;
    if (IsPlainHead(handler, ReadFileHead(input, kStoredProbeBytes))) {
      return DecryptResult::kNotEncrypted;
    }
  }

  if (const auto* cached = CachedKey(handler, moduleName)) {
    const FString& key = std::get<0>(*cached);
    const FString& iv = std::get<1>(*cached);
    // A first file of the module is proved with the key, which also tells what it holds: the
    // file the key was found on may have been another kind (a .tar before a #TwinApp.db). A
    // later part has no head to prove (it starts mid-stream), but a parts folder may hold an
    // SQLite part beside tar parts, so each part is routed by whether it carries SQLite's header.
    if (skipProbes) {
      handler.m_containerKind = HeadIsSqlite(handler, key, iv, input) ? ContainerKind::kSqlite : ContainerKind::kStream;
    }
    switch (TryKey(handler, std::move(sink), taker, key, iv, input, output, !skipProbes, check)) {
      case KeyTrial::kDecrypted:
        return DecryptResult::kDecrypted;
      case KeyTrial::kHeadRejected:
        DiagPrintf("Backup password err. \n");
        ++handler.m_passwordFailures;
        return DecryptResult::kFailed;
      case KeyTrial::kFailed:
        return DecryptResult::kFailed;
    }
  }

  if (!handler.LoadDescriptor()) {
    DiagPrintf("parse info.xml/json err. \n");
    return DecryptResult::kFailed;
  }
  const auto module = handler.FindModule(moduleName);
  if (module == nullptr) {
    DiagPrintf("info.xml parser ModuleInfo Err(%s). \n", moduleName.c_str());
    return DecryptResult::kFailed;
  }

  // The module's salt and IV; text that decodes to nothing is as bad as no text.
  const bool next = handler.m_generation == BackupGeneration::kNext;
  FString salt, iv;
  ModuleSaltAndIv(handler, *module, &salt, &iv);
  if (salt.empty() || iv.empty()) {
    DiagPrintf(
        next ? "info.json parser EncryptKey Err(%s). \n" : "info.xml parser EncryptKey Err(%s). \n",
        moduleName.c_str());
    return DecryptResult::kFailed;
  }

  bool usesDefault = false;
  FString password = KeyPassword(handler, &usesDefault);
  if (usesDefault) DiagPrintf("hw use Default decrypt Key. \n");
  if (password.empty()) {
    DiagPrintf("Input pass empty,ret...\n");
    return DecryptResult::kFailed;
  }

  FileKeyCandidate first, second;
  const bool generated = GenerateFileKey(handler, password, salt, &first, &second);
  platform::WipeBytes(password.data(), password.size());
  if (!generated) {
    DiagPrintf("GenerateFileKey err, ret...\n");
    return DecryptResult::kFailed;
  }
  for (const FileKeyCandidate* candidate : {&first, &second}) {
    if (candidate->key.empty()) continue;
    const KeyTrial trial =
        TryKey(handler, sink, taker, candidate->key, iv, input, output, !skipProbes, check);
    if (trial == KeyTrial::kHeadRejected) continue;
    // Files that cannot be read or written say nothing about the password (and the next
    // candidate would meet them the same way): an output folder that takes no file, a full disk.
    if (trial == KeyTrial::kFailed) return DecryptResult::kFailed;
    CacheModuleKey(handler, moduleName, *candidate, iv);
    return DecryptResult::kDecrypted;
  }
  DiagPrintf("Backup password err. \n");
  ++handler.m_passwordFailures;
  return DecryptResult::kFailed;
}

}  // namespace

void NoteFileCheck(HuaweiBackupHandler& handler, FileCheck check, const FPath& input) {
  handler.m_fileChecks.Add(check, input);
  if (handler.m_manifest.manifest != nullptr) handler.m_manifest.manifest->NoteCheck(input, check);
}

bool CachedModuleCipher(HuaweiBackupHandler& handler, const FString& moduleName, CipherId* cipher,
                        FString* key, FString* iv) {
  const auto* cached = CachedKey(handler, moduleName);
  if (cached == nullptr || std::get<0>(*cached).size() != kFileKeyLength) return false;
  const CipherChoice choice = ChooseCipher(handler, std::get<1>(*cached));
  *cipher = choice.cipher;
  *key = std::get<0>(*cached);
  *iv = FString(choice.iv);
  return true;
}

FString KeyPassword(const HuaweiBackupHandler& handler, bool* usesDefault) {
  const bool useDefault =
      handler.m_generation != BackupGeneration::kNext && BackupInfoSaysDefaultKey(handler.m_backupDir);
  if (usesDefault != nullptr) *usesDefault = useDefault;
  return useDefault ? DefaultDecryptKey() : handler.m_password;
}

DecryptResult DecryptModuleFile(HuaweiBackupHandler& handler, const FPath& input,
                                const FPath& output, const FString& moduleName, bool skipProbes,
                                ChunkSink sink, const StreamTaker& taker) {
  FileCheck check = FileCheck::kUnchecked;
  const DecryptResult result = DecryptAndCheck(handler, input, output, moduleName, skipProbes,
                                               std::move(sink), taker, &check);
  if (result == DecryptResult::kDecrypted) NoteFileCheck(handler, check, input);
  if (result == DecryptResult::kNotEncrypted) NoteFileCheck(handler, FileCheck::kUnchecked, input);
  return result;
}

KeyProof ProveModuleKey(HuaweiBackupHandler& handler, const FPath& input,
                        const FString& moduleName) {
  handler.m_containerKind = ContainerKind::kUnknown;
  if (IsPlainHead(handler, ReadFileHead(input, kStoredProbeBytes))) return KeyProof::kNotEncrypted;
  if (!handler.LoadDescriptor()) return KeyProof::kFailed;
  const auto module = handler.FindModule(moduleName);
  if (module == nullptr) return KeyProof::kFailed;
  FString salt, iv;
  ModuleSaltAndIv(handler, *module, &salt, &iv);
  const FString password = KeyPassword(handler);
  if (salt.empty() || iv.empty() || password.empty()) return KeyProof::kFailed;
  FileKeyCandidate first, second;
  if (!GenerateFileKey(handler, password, salt, &first, &second)) return KeyProof::kFailed;
  for (const FileKeyCandidate* candidate : {&first, &second}) {
    if (candidate->key.empty() || !HeadProves(handler, candidate->key, iv, input, true)) continue;
    CacheModuleKey(handler, moduleName, *candidate, iv);
    return KeyProof::kFound;
  }
  return KeyProof::kRejected;
}

FString DecryptHeadWithModuleKey(HuaweiBackupHandler& handler, const FString& moduleName,
                                 const FPath& input, size_t bytes) {
  const auto* cached = CachedKey(handler, moduleName);
  if (cached == nullptr || std::get<0>(*cached).size() != kFileKeyLength) return {};
  const CipherChoice choice = ChooseCipher(handler, std::get<1>(*cached));
  const FString head = ReadFileHead(input, bytes);
  const FString plain = choice.cipher == CipherId::Aes256Gcm
                            ? GcmDecryptBuffer(std::get<0>(*cached), choice.iv, head)
                            : CtrDecryptBuffer(std::get<0>(*cached), choice.iv, head);
  return plain.size() == head.size() ? plain : FString();
}

bool DecryptWithModuleKey(HuaweiBackupHandler& handler, const FString& moduleName,
                          const FPath& input, ChunkSink sink) {
  const auto* cached = CachedKey(handler, moduleName);
  if (cached == nullptr || std::get<0>(*cached).size() != kFileKeyLength) return false;
  const CipherChoice choice = ChooseCipher(handler, std::get<1>(*cached));
  FileCheck check = FileCheck::kUnchecked;
  const bool ok = DecryptFileToSink(choice.cipher, std::get<0>(*cached), choice.iv, input,
                                    std::move(sink), &check);
  if (ok) NoteFileCheck(handler, check, input);
  return ok;
}
