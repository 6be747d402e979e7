// vantorix-make-sample FOLDER: writes a small classic backup into FOLDER, made by the forge the
// way a phone makes one. Its password is "vantorix-sample"; it holds one app, com.example.notes,
// whose data is a tar of a few files with fixed times.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "forge/descriptor_writer.h"
#include "forge/forge_crypto.h"
#include "forge/key_material.h"
#include "forge/tar_writer.h"

namespace {

constexpr char kPassword[] = "vantorix-sample";
constexpr char kModule[] = "com.example.notes";
constexpr int64_t kWritten = 1717236000;  // 2024-06-01 10:00 UTC

forge::TarEntry File(const std::string& name, std::string text) {
  forge::TarEntry entry = forge::TarEntry::File(name, std::move(text));
  entry.mtime = kWritten;
  return entry;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = std::string("usage: ") + argv[0] +
                            " FOLDER\nWrites a small classic sample backup (password " +
                            kPassword + ") into FOLDER.\n";
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(usage.c_str(), stdout);
    return 0;
  }
  // A folder name that starts with '-' is taken for an option: ./-name names such a folder.
  if (argc != 2 || argv[1][0] == '-') {
    if (argc == 2) std::fprintf(stderr, "unknown option: %s\n", argv[1]);
    std::fputs(usage.c_str(), stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }

  forge::ClassicKeyOptions options;
  options.password = kPassword;
  const forge::ClassicBackupKeys keys = forge::MakeClassicBackupKeys(options);
  const forge::ClassicModuleKeys module = forge::MakeClassicModuleKeys(keys, 7);

  forge::InfoXml info;
  forge::ApplyClassicKeys(keys, &info);
  info.modules.push_back({kModule, module.encMsgV3, ""});
  forge::WriteInfoXml(folder, info);

  forge::TarEntry photo = forge::TarEntry::Generated("files/attachments/photo.bin", 200000, 3);
  photo.mtime = kWritten;
  const std::vector<forge::TarEntry> entries = {
      File("files/notes/shopping.txt", "milk\nbread\ntea\n"),
      File("files/notes/ideas.txt", "a backup that unpacks itself\n"),
      File("shared_prefs/settings.xml",
           "<?xml version='1.0' encoding='utf-8'?>\n<map><boolean name=\"dark\" value=\"true\"/>"
           "</map>\n"),
      photo,
  };
  std::string tar;
  if (!forge::WriteTarToMemory(forge::TarFormat::Pax, entries, tar)) {
    std::fprintf(stderr, "cannot write the sample archive\n");
    return 1;
  }
  const int encryptType = std::stoi(info.encryptType);
  const forge::FileCipher cipher =
      forge::ModuleUsesGcm(encryptType) ? forge::FileCipher::Gcm : forge::FileCipher::Ctr;
  const std::string iv = forge::ModuleFileIv(encryptType, keys.isEncryptWithOpenSSL, module.iv);
  if (!forge::WriteEncryptedFile(cipher, module.fileKey, iv, tar,
                                 folder / (std::string(kModule) + ".tar"))) {
    std::fprintf(stderr, "cannot write the sample module\n");
    return 1;
  }
  std::printf("%s\n", kModule);
  return 0;
}
