/*
 * Writes the media part of a classic test backup to disk. Listed files are encrypted one by one
 * under a key hashed from the backup secret, each with its own seeded IV, and the list naming them
 * is written after them; unlisted files then go through the module cipher of the kind's row, a
 * foreign key or no cipher at all. A stored file's time is set last, after its bytes are final.
 * Failures are thrown as std::runtime_error, which can leave a partly written folder behind.
 */
#include "forge/media_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "forge/descriptor_writer.h"
#include "forge/forge_crypto.h"
#include "forge/key_material.h"
#include "forge/module_file.h"

namespace forge {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("forge: " + what); }

// Quotes are left alone, which suffices because the texts go between tags and not into attributes.
std::string EscapeXml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Compares whole path components, so "a/../b" is caught while "a..b" passes.
bool ClimbsOut(const fs::path& relative) {
  for (const fs::path& part : relative) {
    if (part == "..") return true;
  }
  return false;
}

void FlipByte(const fs::path& file, size_t at) {
  std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  if (!f.get(c)) Fail("no byte " + std::to_string(at) + " in " + file.string());
  // Reading moved the position on by one, so it is set back before writing; a file stream also
  // needs a seek between reading and writing. XOR with a nonzero value guarantees a changed byte.
  f.seekp(static_cast<std::streamoff>(at));
  f.put(static_cast<char>(c ^ 0x5A));
  if (!f) Fail("cannot damage " + file.string());
}

void WritePlain(const fs::path& file, const std::string& bytes) {
  WriteDescriptorFile(file, bytes);
}

}  // namespace

std::string MediaBackupSecret(const ClassicBackupKeys& backup) {
  return backup.options.keyCase == ClassicKeyCase::A ? backup.perBackupKeyPlain
                                                     : backup.options.password;
}

std::string MediaKeyFromSecret(const std::string& secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(secret.data(), secret.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    Fail("SHA-256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

fs::path MediaStoredPath(const std::string& listedPath) {
  std::string path = listedPath;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Leading slashes must go, because joining a folder with an absolute path would yield the
  // absolute path alone. "\storage\a.jpg" becomes "storage/a.jpg.enc".
  const size_t start = path.find_first_not_of('/');
  path = start == std::string::npos ? std::string() : path.substr(start);
  return fs::path(path + ".enc");
}

std::string RenderMultimediaList(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Multimedia>\n";
  for (const auto& [path, iv] : files) {
    out += "  <File>\n    <Path>" + EscapeXml(path) + "</Path>\n    <Iv>" + EscapeXml(iv) +
           "</Iv>\n  </File>\n";
  }
  out += "</Multimedia>\n";
  return out;
}

void WriteMediaKind(const fs::path& backupDir, const MediaKind& kind,
                    const ClassicBackupKeys& backup, const ClassicModuleKeys& module,
                    int encryptType, uint64_t seed) {
  const fs::path folder = backupDir / (kind.folder.empty() ? kind.kind : kind.folder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) Fail("cannot make " + folder.string());

  const std::string key = MediaKeyFromSecret(MediaBackupSecret(backup));
  KeyMaterialRng rng(seed);
  std::vector<std::pair<std::string, std::string>> list;
  for (const MediaListedFile& file : kind.listed) {
    // Drawn even for a file that is not stored, so leaving one out does not shift the IVs of later
    // files. A given ivText changes the list alone; the content is still encrypted with this IV.
    const std::string iv = rng.Bytes(16);
    list.emplace_back(file.path, file.ivText.empty() ? HexEncode(iv) : file.ivText);
    const fs::path relative = MediaStoredPath(file.path);
    // The entry is already in the list by now, so a file that is not stored, or one whose path
    // climbs out, is listed all the same.
    if (!file.stored || ClimbsOut(relative)) continue;
    const fs::path stored = folder / relative;
    fs::create_directories(stored.parent_path(), ec);
    if (!WriteEncryptedFile(FileCipher::Ctr, key, iv, file.content, stored))
      Fail("cannot write " + stored.string());
    if (file.damagedByte) FlipByte(stored, *file.damagedByte);
    SetFileTime(stored, file.mtime);
  }
  if (!kind.listed.empty()) {
    const std::string name = kind.listName.empty() ? kind.kind + ".xml" : kind.listName;
    const fs::path at = kind.listPlace == MediaListPlace::KindFolder ? folder : backupDir;
    WriteDescriptorFile(at / name, RenderMultimediaList(list));
  }

  const ModuleCipher cipher = ClassicModuleCipher(backup, module, encryptType);
  // Only the key differs from the row's cipher; mode and IV stay the same.
  ModuleCipher foreign = cipher;
  foreign.key = ForgePbkdf2("not this backup's password", "foreign", 1);
  for (const MediaUnlistedFile& file : kind.unlisted) {
    const fs::path stored = folder / file.path;
    bool ok = true;
    switch (file.storage) {
      case MediaStorage::Encrypted:
        ok = WriteModuleFile(cipher, file.content, stored);
        break;
      case MediaStorage::ForeignKey:
        ok = WriteModuleFile(foreign, file.content, stored);
        break;
      case MediaStorage::Plain:
        WritePlain(stored, file.content);
        break;
    }
    if (!ok) Fail("cannot write " + stored.string());
    SetFileTime(stored, file.mtime);
  }
}

void WriteInstallPackage(const fs::path& backupDir, const InstallPackage& package) {
  const fs::path file = backupDir / package.name;
  WritePlain(file, package.content);
  SetFileTime(file, package.mtime);
}

void SetFileTime(const fs::path& file, int64_t seconds) {
  // Access time first, modification time second, the order utimensat expects.
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                    {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
    Fail("cannot set the time of " + file.string());
  }
}

}  // namespace forge
