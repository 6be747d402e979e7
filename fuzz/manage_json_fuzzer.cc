// Arbitrary bytes as the decrypted manage.json of a NEXT module: a forge-made backup is written
// once, and for every input only its list is replaced, encrypted with the module's key. The
// module folder holds a plain file and a tar part to be named; encrypted bait files with the
// same key lie beside the module folder, in the backup folder and above it, and beside the
// output folder. Nothing may be written outside the output folder, no bait may be read into it,
// only regular files and folders may be made, and the count must match the files on disk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/huawei_backup_handler.h"
#include "extract/next_module.h"
#include "forge/module_file.h"
#include "forge/next_backup.h"
#include "platform/output_folder.h"
#include "tree_check.h"

namespace {

namespace fs = std::filesystem;

constexpr char kModule[] = "com.example";
constexpr char kBait[] = "bait-content-91d4";

forge::TarEntry Node(forge::TarEntryType type, std::string name, std::string target = "") {
  return forge::TarEntry::Node(type, std::move(name), std::move(target));
}

struct Scratch {
  forge::TempDir root;
  fs::path backup = root.path() / "backup";
  fs::path parent = root.path() / "parent";
  fs::path moduleFolder;
  forge::ModuleCipher cipher;
  std::set<std::string> backupBefore, parentBefore;
  HuaweiBackupHandler handler{fuzz::ToFPath(backup)};

  Scratch() {
    forge::NextBackupPlan plan;
    forge::NextModule module;
    module.moduleName = kModule;
    forge::NextListedFile plain;
    plain.fileName = "data.bin";
    plain.path = "files/data.bin";
    plain.data = "plain-data";
    forge::NextListedFile part;
    part.fileName = "part.0.tar";
    part.path = "part.0.tar";
    part.tarEntries = {forge::TarEntry::File("a/b.txt", "in-tar"),
                       forge::TarEntry::File("../up.txt", "up"),
                       forge::TarEntry::File("/abs.txt", "abs"),
                       Node(forge::TarEntryType::Symlink, "link", "/etc/passwd"),
                       Node(forge::TarEntryType::HardLink, "hard", "a/b.txt"),
                       Node(forge::TarEntryType::Fifo, "fifo")};
    module.files = {plain, part};
    plan.modules.push_back(module);
    const forge::WrittenNextBackup written = forge::WriteNextBackup(backup, plan);
    moduleFolder = written.moduleFolders.at(0);
    cipher = forge::NextModuleCipher(written.moduleKeys.at(0), plan.encryptionType);
    for (const fs::path& bait :
         {moduleFolder.parent_path() / "bait.bin", moduleFolder.parent_path() / "part.1.tar",
          backup / "bait.bin", root.path() / "bait.bin", parent / "bait" / "bait.bin",
          backup / "files" / "bait.bin"}) {
      forge::WriteModuleFile(cipher, kBait, bait);
    }
    handler.m_password = written.keys.options.password;
    backupBefore = fuzz::Listing(backup);
    parentBefore = fuzz::Listing(parent);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch s;
  fuzz::PickAnsiCodePage(data, size);
  const fs::path list = s.moduleFolder / "manage.json";
  FUZZ_CHECK(forge::WriteModuleFile(
                 s.cipher, std::string_view(reinterpret_cast<const char*>(data), size), list),
             "the list could not be written");
  // The list is the one file allowed to change in the backup folder.
  std::set<std::string> backupBefore = fuzz::Listing(s.backup);

  const fs::path out = s.parent / "out";
  fs::create_directories(out);
  // Written as a run writes: through the confined writer below its output folder.
  const platform::OutputFolderRegistration confined(out);
  const uint64_t count = ExtractNextModule(s.handler, kModule, fuzz::ToFPath(out));

  const fuzz::TreeCensus census = fuzz::Census(out);
  if (std::getenv("FUZZ_VERBOSE")) {
    std::fprintf(stderr, "count %llu, %llu files\n", static_cast<unsigned long long>(count),
                 static_cast<unsigned long long>(census.regular));
  }
  FUZZ_CHECK(census.other == 0, "%s is no file or folder",
             fuzz::Printable(census.firstOther).c_str());
  // Every file on disk was counted, except the decrypted list copy; a path listed twice (or a
  // tar entry repeating a name) is counted again, so the count may exceed them.
  FUZZ_CHECK(census.regular <= count + 1, "count %llu, %llu files",
             static_cast<unsigned long long>(count),
             static_cast<unsigned long long>(census.regular));
  FUZZ_CHECK(count == 0 || census.regular > 0, "count %llu with no file",
             static_cast<unsigned long long>(count));
  // The list copy holds the input itself, so the check only tells when the input lacks the text.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(input.find(kBait) != std::string_view::npos || !fuzz::AnyFileHolds(out, kBait),
             "a file outside the module folder was read");
  fuzz::RemoveTree(out);
  FUZZ_CHECK(fuzz::Listing(s.parent) == s.parentBefore, "the output's parent folder changed");
  FUZZ_CHECK(fuzz::Listing(s.backup) == backupBefore, "the backup folder changed");
  return 0;
}
