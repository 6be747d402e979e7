/*
 * Encrypts module files from a buffer, a plain file or tar entries. A cipher description built
 * from the key material fixes mode, key and IV once; the writing functions then make the parent
 * folders and pass those three on to the crypto code, reporting trouble as false or a null writer.
 */
#include "forge/module_file.h"

#include <system_error>

namespace forge {
namespace {

bool MakeParents(const std::filesystem::path& path) {
  std::error_code ec;
  // A bare file name has no parent to make and an existing folder is no error, so both count as
  // success.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  return !ec;
}

}  // namespace

ModuleCipher MakeModuleCipher(int encryptType, bool openSslMode, const std::string& fileKey,
                              const std::string& iv) {
  ModuleCipher c;
  c.cipher = ModuleUsesGcm(encryptType) ? FileCipher::Gcm : FileCipher::Ctr;
  c.key = fileKey;
  c.iv = ModuleFileIv(encryptType, openSslMode, iv);
  return c;
}

ModuleCipher ClassicModuleCipher(const ClassicBackupKeys& backup, const ClassicModuleKeys& module,
                                 int encryptType) {
  return MakeModuleCipher(encryptType, backup.isEncryptWithOpenSSL, module.fileKey, module.iv);
}

ModuleCipher NextModuleCipher(const NextModuleKeys& module, int encryptType) {
  return MakeModuleCipher(encryptType, false, module.fileKey, module.iv);
}

std::unique_ptr<EncryptedFileWriter> OpenModuleFile(const ModuleCipher& cipher,
                                                    const std::filesystem::path& path) {
  if (!MakeParents(path)) return nullptr;
  // Returned without a look at ok(), so a caller checks that as well as null.
  return std::make_unique<EncryptedFileWriter>(cipher.cipher, cipher.key, cipher.iv, path);
}

bool WriteModuleFile(const ModuleCipher& cipher, std::string_view plain,
                     const std::filesystem::path& path) {
  return MakeParents(path) && WriteEncryptedFile(cipher.cipher, cipher.key, cipher.iv, plain, path);
}

bool EncryptModuleFile(const ModuleCipher& cipher, const std::filesystem::path& plainPath,
                       const std::filesystem::path& path) {
  return MakeParents(path) && EncryptFile(cipher.cipher, cipher.key, cipher.iv, plainPath, path);
}

bool WriteTarModuleFile(const ModuleCipher& cipher, const std::filesystem::path& path,
                        TarFormat format, const std::vector<TarEntry>& entries) {
  std::unique_ptr<EncryptedFileWriter> writer = OpenModuleFile(cipher, path);
  if (!writer || !writer->ok()) return false;
  const bool written = WriteTar(format, entries, [&writer](const char* data, size_t count) {
    return writer->Write(std::string_view(data, count));
  });
  // Finish comes first so that it runs even after a failed tar write; with the operands swapped,
  // && would skip it.
  return writer->Finish() && written;
}

}  // namespace forge
