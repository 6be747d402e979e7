// Arbitrary bytes as the "Multimedia" list in a media kind's folder of a forge-made classic
// backup, which is then extracted as its resource entry does. The kind's folder holds a listed
// file and an unlisted one; bait files, encrypted with the listed files' key and an all-zero
// IV, lie beside the kind's folder, in the backup folder, above it and beside the output folder,
// where a listed path climbing out would find them. Nothing may be written outside the output
// folder's kind folder, no bait may be read into it, only regular files and folders may be
// made, the count must fit the files on disk, and the backup folder must not change.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/huawei_backup_handler.h"
#include "core/resource_extraction.h"
#include "forge/classic_backup.h"
#include "forge/descriptor_writer.h"
#include "forge/forge_crypto.h"
#include "tree_check.h"

namespace {

namespace fs = std::filesystem;

constexpr char kKind[] = "photo";
constexpr char kBait[] = "bait-content-5e07";

struct Scratch {
  forge::TempDir root;
  fs::path backup = root.path() / "backup";
  fs::path parent = root.path() / "parent";
  fs::path list = backup / kKind / "photo.xml";
  std::set<std::string> parentBefore;
  std::unique_ptr<HuaweiBackupHandler> handler;

  Scratch() {
    forge::ClassicBackup plan;
    plan.keys.keyCase = forge::ClassicKeyCase::C;  // one PBKDF2 run per unlisted file's key
    forge::MediaKind kind;
    kind.kind = kKind;
    forge::MediaListedFile listed;
    listed.path = "\\DCIM\\a.jpg";
    listed.content = "listed-photo";
    listed.ivText = std::string(32, '0');
    kind.listed = {listed};
    kind.unlisted = {{"notes/n.txt", "A text note kept beside the photos, long enough.\n",
                      forge::kMediaDefaultTime, forge::MediaStorage::Encrypted}};
    plan.media = {kind};
    const forge::ClassicBackupFiles written = forge::WriteClassicBackup(backup, plan);
    const std::string key = forge::MediaKeyFromSecret(written.mediaSecret);
    for (const fs::path& bait :
         {backup / "bait.jpg.enc", root.path() / "bait.jpg.enc", parent / "bait.jpg.enc",
          backup / "other" / "bait.jpg.enc"}) {
      fs::create_directories(bait.parent_path());
      forge::WriteEncryptedFile(forge::FileCipher::Ctr, key, std::string(16, '\0'), kBait, bait);
    }
    handler = forge::OpenClassicBackup(backup, plan.keys.password);
    parentBefore = fuzz::Listing(parent);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch s;
  fuzz::PickAnsiCodePage(data, size);
  forge::WriteDescriptorFile(s.list, std::string_view(reinterpret_cast<const char*>(data), size));
  const std::set<std::string> backupBefore = fuzz::Listing(s.backup);

  const fs::path out = s.parent / "out";
  fs::create_directories(out);
  const ResourceRun run = ExtractResource(*s.handler, kKind, fuzz::ToFPath(out));

  const fuzz::TreeCensus census = fuzz::Census(out);
  FUZZ_CHECK(census.other == 0, "%s is no file or folder",
             fuzz::Printable(census.firstOther).c_str());
  // Two listed paths may sanitise to one output file, which is then written twice.
  FUZZ_CHECK(census.regular <= run.written, "count %llu, %llu files",
             static_cast<unsigned long long>(run.written),
             static_cast<unsigned long long>(census.regular));
  FUZZ_CHECK(run.written == 0 || census.regular > 0, "count %llu with no file",
             static_cast<unsigned long long>(run.written));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(out, ec)) {
    FUZZ_CHECK(entry.path().filename() == kKind, "%s written beside the kind's folder",
               fuzz::Printable(entry.path().string()).c_str());
  }
  // A document that is no list is a file of the kind like any other and is copied: the check
  // then only tells when the input lacks the text.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(input.find(kBait) != std::string_view::npos || !fuzz::AnyFileHolds(out, kBait),
             "a file outside the kind's folder was read");
  for (const ResourceItem& item : run.notWritten) {
    FUZZ_CHECK(!item.reason.empty(), "an item without a reason");
  }
  fuzz::RemoveTree(out);
  FUZZ_CHECK(fuzz::Listing(s.parent) == s.parentBefore, "the output's parent folder changed");
  FUZZ_CHECK(fuzz::Listing(s.backup) == backupBefore, "the backup folder changed");
  return 0;
}
