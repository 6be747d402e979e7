// Key material of test backups, made from a password the way a phone makes it: the info.xml
// texts of the three classic key schemes and a module's encMsgV3, the .info.json texts of a
// HarmonyOS NEXT backup and a module's encryptionSalt / encryptionIv, each together with the
// file key that the module's files are then encrypted with.
//
// The builders run PBKDF2 through OpenSSL directly, so they never count as key derivations of
// the code under test. Random parts come from a seeded generator: the same seed, the same bytes.
#pragma once

#include <cstdint>
#include <string>

class HuaweiBackupHandler;

namespace forge {

struct InfoXml;
struct InfoJson;

// Deterministic bytes (splitmix64).
class KeyMaterialRng {
 public:
  explicit KeyMaterialRng(uint64_t seed) : m_state(seed) {}
  std::string Bytes(size_t count);

 private:
  uint64_t m_state;
};

// PBKDF2-HMAC-SHA-256 to 32 bytes, straight from OpenSSL.
std::string ForgePbkdf2(const std::string& password, const std::string& salt, int iterations);

// The three classic schemes:
//   A  the descriptor carries e_perbackupkey: a per-backup key wrapped with AES-256-GCM under
//      PBKDF2(password, pwSalt, passwordIterations); module keys stretch it over the module salt;
//   B  no wrapped key, encrypt_openssl true: PBKDF2(password, moduleSalt, passwordIterations);
//   C  no wrapped key, encrypt_openssl false: PBKDF2(password, moduleSalt, 5000).
enum class ClassicKeyCase { A, B, C };

struct ClassicKeyOptions {
  ClassicKeyCase keyCase = ClassicKeyCase::A;
  std::string password = "Passw0rd";
  // A: the stretch of the wrap; B: the stretch to the file key. 10000 or 5000; C ignores it.
  int passwordIterations = 10000;
  // A: selects the module stretch (true 10000, false 5000). Fixed by the case in B and C.
  bool encryptOpenSSL = true;
  // isEncryptWithOpenSSL (A only): the per-backup key is the file key in hexadecimal text.
  bool openSslMode = false;
  // A: the unwrapped per-backup key to use; empty makes a random one (32 raw bytes, or the hex
  // text of a random 32-byte file key in OpenSSL mode).
  std::string perBackupKeyPlain;
  // Writes the password check value checkMsg: PBKDF2(backup secret, salt, 5000) and the salt.
  // Phones leave it out in OpenSSL mode, and so does the forge.
  bool withCheckMsg = true;
  uint64_t seed = 1;
};

struct ClassicBackupKeys {
  // info.xml texts
  std::string perBackupKey;  // e_perbackupkey, hexadecimal; empty in B and C
  std::string pwKeySalt;     // pwkey_salt: 16-byte salt and 16-byte wrap IV, hexadecimal
  bool encryptOpenSSL = false;        // encrypt_openssl
  bool isEncryptWithOpenSSL = false;  // isEncryptWithOpenSSL
  std::string checkMsg;               // checkMsg: 128 hexadecimal digits, or empty
  // What made them.
  ClassicKeyOptions options;
  std::string perBackupKeyPlain;  // A: the unwrapped per-backup key
};

struct ClassicModuleKeys {
  std::string encMsgV3;  // 64 hex digits of salt, then 32 of IV
  std::string salt;      // 32 bytes
  std::string iv;        // 16 bytes
  std::string fileKey;   // empty when the scheme yields none (OpenSSL mode, non-hex key)
  int iterations = 0;    // the candidate count that leads to fileKey: 10000 or 5000
};

ClassicBackupKeys MakeClassicBackupKeys(const ClassicKeyOptions& options);
// The secret the backup's keys grow from: the unwrapped per-backup key in A, else the password.
std::string ClassicBackupSecret(const ClassicBackupKeys& backup);
ClassicModuleKeys MakeClassicModuleKeys(const ClassicBackupKeys& backup, uint64_t seed);
// Puts the key texts into a handler as its info.xml reader would, and marks it classic.
void ApplyClassicKeys(const ClassicBackupKeys& backup, HuaweiBackupHandler* handler);
// Puts them into an info.xml to be written (the module's encMsgV3 goes into its module row).
void ApplyClassicKeys(const ClassicBackupKeys& backup, InfoXml* info);

struct NextKeyOptions {
  std::string password = "Passw0rd";
  size_t backupKeyLength = 32;  // length of the unwrapped backup key
  size_t backupSaltLength = 32;
  uint64_t seed = 1;
};

struct NextBackupKeys {
  // .info.json texts, base64
  std::string backupKey;   // 12 unused bytes, 16-byte wrap IV, GCM ciphertext, 16-byte tag
  std::string backupSalt;
  std::string backupIv;    // written by phones, read by nobody
  // What made them.
  NextKeyOptions options;
  std::string backupKeyPlain;
};

struct NextModuleKeys {
  std::string encryptionSalt;  // base64
  std::string encryptionIv;    // base64
  std::string salt;
  std::string iv;
  std::string fileKey;  // PBKDF2(backupKeyPlain, salt, 10000)
};

NextBackupKeys MakeNextBackupKeys(const NextKeyOptions& options);
NextModuleKeys MakeNextModuleKeys(const NextBackupKeys& backup, size_t ivLength, uint64_t seed);
void ApplyNextKeys(const NextBackupKeys& backup, HuaweiBackupHandler* handler);
// Puts them into a .info.json to be written (module salts and IVs go into the module entries).
void ApplyNextKeys(const NextBackupKeys& backup, InfoJson* info);

// The IV a module file is encrypted with: encryption types 1 and 2 are AES-256-GCM, whose IV is
// cut to 12 bytes in OpenSSL mode; every other type is AES-256-CTR with the IV whole.
bool ModuleUsesGcm(int encryptType);
std::string ModuleFileIv(int encryptType, bool openSslMode, const std::string& iv);

}  // namespace forge
