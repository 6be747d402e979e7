// info.xml as outside input: the bytes become the descriptor of a scratch backup folder, which is
// loaded and whose every module is then located, as opening a backup does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/huawei_backup_handler.h"
#include "core/module_locator.h"
#include "descriptors/module_name_rules.h"
#include "fuzz_support.h"

namespace {

// Bounds the file-system work per input; the table itself may be larger.
constexpr size_t kMaxLocated = 64;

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
  if (loaded) FUZZ_CHECK(h.m_generation == 0, "generation %d", h.m_generation);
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

  // Lay out a single tar and a twin tar for every module whose name passes through paths
  // unchanged; those the locator must find exactly. Everything it answers must lie inside the
  // backup folder, whatever the name.
  const FPath backup = scratch.BackupFPath();
  size_t located = 0;
  for (const auto& [name, m] : h.m_modules) {
    if (located++ == kMaxLocated) break;
    bool planted = false;
    if (fuzz::IsPlainName(name)) {
      planted = fuzz::Plant(scratch.Backup() / (name + ".tar")) &&
                fuzz::Plant(scratch.Backup() / (name + "#TwinApp.tar"));
    }
    for (bool twin : {false, true}) {
      bool isFolder = true;
      const FPath found = LocateModule(h, name, twin, &isFolder);
      FUZZ_CHECK(found.empty() || fuzz::IsInside(found, backup), "'%s' located at '%s'",
                 fuzz::Printable(name).c_str(), fuzz::Printable(found.ToUtf8()).c_str());
      if (!planted) continue;
      const std::string want =
          (scratch.Backup() / (name + (twin ? "#TwinApp.tar" : ".tar"))).string();
      FUZZ_CHECK(found.ToAnsi() == want && !isFolder, "'%s' (twin %d) located at '%s'",
                 fuzz::Printable(name).c_str(), twin, fuzz::Printable(found.ToAnsi()).c_str());
    }
  }
  return 0;
}
