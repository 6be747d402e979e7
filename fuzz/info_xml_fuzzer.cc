// info.xml as outside input: the bytes become the descriptor of a scratch backup folder, which is
// loaded and whose every module is then located, as opening a backup does.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "core/huawei_backup_handler.h"
#include "core/module_locator.h"
#include "descriptors/module_name_rules.h"
#include "fuzz_support.h"

namespace {

// Bounds the file-system work per input; the table itself may be larger.
constexpr size_t kMaxLocated = 64;

// The ways a classic backup stores a module M, and where the locator must then find the main
// app's and the twin's data (relative to the backup folder, with whether it is a folder).
struct Layout {
  std::vector<std::string> files;  // M + each
  std::string main;
  bool mainFolder;
  std::string twin;
  bool twinFolder;
};
const Layout kLayouts[] = {
    {{".tar", "#TwinApp.tar"}, ".tar", false, "#TwinApp.tar", false},
    {{".db", "#TwinApp.db"}, ".db", false, "#TwinApp.db", false},
    {{"_appDataTar/part.0", "_appDataTar/inner_twin/part.0"}, "_appDataTar", true,
     "_appDataTar/inner_twin", true},
    {{"_appDataTar/inner_main/part.0", ".tar"}, "_appDataTar/inner_main", true, ".tar", false},
};

// Lays out the module's data in one of the layouts, picked by its name; null when the system
// refused a file.
const Layout* LayOut(const fuzz::fs::path& backup, const std::string& name) {
  const Layout& layout = kLayouts[Fnv1a64(name.data(), name.size()) % std::size(kLayouts)];
  for (const std::string& file : layout.files) {
    if (!fuzz::Plant(backup / (name + file))) return nullptr;
  }
  return &layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchBackup scratch;
  fuzz::PickAnsiCodePage(data, size);
  scratch.Reset("info.xml", data, size);

  HuaweiBackupHandler h(scratch.BackupFPath());
  const bool loaded = h.LoadDescriptor();
  FUZZ_CHECK(loaded == !h.m_modules.empty(), "loaded %d with %zu modules", loaded,
             h.m_modules.size());
  if (size == 0) FUZZ_CHECK(!loaded, "an empty info.xml loaded");
  if (loaded) {
    FUZZ_CHECK(h.m_generation == BackupGeneration::kClassic, "generation %d",
               static_cast<int>(h.m_generation));
  }
  // The NEXT key material is not the classic reader's to fill.
  FUZZ_CHECK(h.m_keyInfo.backupKey.empty() && h.m_keyInfo.backupSalt.empty() &&
                 h.m_keyInfo.backupIv.empty(),
             "NEXT key material set");

  for (const auto& [key, m] : h.m_modules) {
    FUZZ_CHECK(key == m.name, "key '%s' holds '%s'", fuzz::Printable(key).c_str(),
               fuzz::Printable(m.name).c_str());
    FUZZ_CHECK(!m.name.empty(), "empty module name");
    FUZZ_CHECK(fuzz::IsSafeComponent(m.name) && !IsUnsafePathComponent(m.name),
               "unsafe module name '%s'", fuzz::Printable(m.name).c_str());
    FUZZ_CHECK(m.moduleType.empty() && m.encryptionSalt.empty() && m.encryptionIv.empty() &&
                   m.appName.empty() && m.bundleVersionName.empty() && m.instanceName.empty(),
               "NEXT fields set for '%s'", fuzz::Printable(m.name).c_str());
  }

  // Lay out the data of every module whose name passes through paths unchanged; that data the
  // locator must find exactly. Everything it answers must lie inside the backup folder, whatever
  // the name.
  const FPath backup = scratch.BackupFPath();
  size_t located = 0;
  for (const auto& [name, m] : h.m_modules) {
    if (located++ == kMaxLocated) break;
    const Layout* layout = fuzz::IsPlainName(name) ? LayOut(scratch.Backup(), name) : nullptr;
    for (bool twin : {false, true}) {
      bool isFolder = !twin;
      const FPath found = LocateModule(h, name, twin, &isFolder);
      FUZZ_CHECK(found.empty() || fuzz::IsInside(found, backup), "'%s' located at '%s'",
                 fuzz::Printable(name).c_str(), fuzz::Printable(found.ToUtf8()).c_str());
      if (layout == nullptr) continue;
      const std::string want =
          (scratch.Backup() / (name + (twin ? layout->twin : layout->main))).string();
      const bool wantFolder = twin ? layout->twinFolder : layout->mainFolder;
      FUZZ_CHECK(found.ToAnsi() == want && isFolder == wantFolder,
                 "'%s' (twin %d) located at '%s' (folder %d)", fuzz::Printable(name).c_str(),
                 twin, fuzz::Printable(found.ToAnsi()).c_str(), isFolder);
    }
  }
  return 0;
}
