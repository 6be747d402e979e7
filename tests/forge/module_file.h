// One encrypted module file of a test backup, as a phone writes it: the backup's encryption type
// picks the cipher (1 and 2 AES-256-GCM with the tag at the end of the file, the IV cut to 12
// bytes in OpenSSL mode; every other type AES-256-CTR with the IV whole), and the module's file
// key and IV from key_material.h encrypt the plaintext, given as a buffer, a plain file, a tar
// archive built on the fly, or written piece by piece.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forge/forge_crypto.h"
#include "forge/key_material.h"
#include "forge/tar_writer.h"

namespace forge {

// How the files of one module are encrypted.
struct ModuleCipher {
  FileCipher cipher = FileCipher::Ctr;
  std::string key;  // the module's file key
  std::string iv;   // as the cipher takes it
};

ModuleCipher MakeModuleCipher(int encryptType, bool openSslMode, const std::string& fileKey,
                              const std::string& iv);
// A classic module of that backup (OpenSSL mode is the backup's isEncryptWithOpenSSL).
ModuleCipher ClassicModuleCipher(const ClassicBackupKeys& backup, const ClassicModuleKeys& module,
                                 int encryptType);
// A HarmonyOS NEXT module (these backups never use OpenSSL mode).
ModuleCipher NextModuleCipher(const NextModuleKeys& module, int encryptType);

// Each writes the whole file, creating missing parent folders; false when anything failed.
bool WriteModuleFile(const ModuleCipher& cipher, std::string_view plain,
                     const std::filesystem::path& path);
bool EncryptModuleFile(const ModuleCipher& cipher, const std::filesystem::path& plainPath,
                       const std::filesystem::path& path);
// A tar archive of the entries, streamed through the cipher (never held whole in memory).
bool WriteTarModuleFile(const ModuleCipher& cipher, const std::filesystem::path& path,
                        TarFormat format, const std::vector<TarEntry>& entries);
// For plaintext written piece by piece: Write, then Finish. Null when the parent folders could
// not be made.
std::unique_ptr<EncryptedFileWriter> OpenModuleFile(const ModuleCipher& cipher,
                                                    const std::filesystem::path& path);

}  // namespace forge
