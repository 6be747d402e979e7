// .info.json as outside input: the bytes become the descriptor of a scratch backup folder, which
// is loaded and whose every module is then located, as opening a backup does.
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
  scratch.Reset(".info.json", data, size);

  HuaweiBackupHandler h(scratch.BackupFPath());
  const bool loaded = h.LoadDescriptor();
  FUZZ_CHECK(loaded == !h.m_modules.empty(), "loaded %d with %zu modules", loaded,
             h.m_modules.size());
  if (size == 0) FUZZ_CHECK(!loaded, "an empty .info.json loaded");
  if (loaded) {
    FUZZ_CHECK(h.m_generation == BackupGeneration::kNext, "generation %d",
               static_cast<int>(h.m_generation));
    FUZZ_CHECK(h.m_productBrand == "HUAWEI", "brand '%s'",
               fuzz::Printable(h.m_productBrand).c_str());
  }
  // The classic fields are not the NEXT reader's to fill.
  FUZZ_CHECK(h.m_versionRelease.empty() && h.m_keyInfo.perBackupKey.empty() &&
                 h.m_keyInfo.pwKeySalt.empty() && !h.m_encryptWithOpenSSL,
             "classic fields set");

  for (const auto& [key, m] : h.m_modules) {
    FUZZ_CHECK(key == m.name, "key '%s' holds '%s'", fuzz::Printable(key).c_str(),
               fuzz::Printable(m.name).c_str());
    FUZZ_CHECK(fuzz::IsSafeComponent(m.name) && !IsUnsafePathComponent(m.name),
               "unsafe module name '%s'", fuzz::Printable(m.name).c_str());
    FUZZ_CHECK(fuzz::IsSafeComponent(m.moduleType) && !IsUnsafePathComponent(m.moduleType),
               "unsafe module type '%s'", fuzz::Printable(m.moduleType).c_str());
    FUZZ_CHECK(m.encMsgV3.empty() && m.checkMsgV3.empty(), "classic fields set for '%s'",
               fuzz::Printable(m.name).c_str());
  }

  // Lay out files/<type>/<name>/ for every module whose name and type pass through paths
  // unchanged, with its manage.json or, for about half of them (picked by name), without it; the
  // locator must find exactly the folders that hold one. (A module named manage.json is left
  // out: its folder is the list of the module whose name is its type.) Everything it answers
  // must lie inside the backup folder, whatever the names.
  const FPath backup = scratch.BackupFPath();
  size_t located = 0;
  for (const auto& [name, m] : h.m_modules) {
    if (located++ == kMaxLocated) break;
    const fuzz::fs::path folder = scratch.Backup() / "files" / std::string(m.moduleType) /
                                  std::string(name);
    const bool withList = Fnv1a64(name.data(), name.size()) % 2 == 0;
    const bool planted = fuzz::IsPlainName(name) && name != "manage.json" &&
                         (m.moduleType.empty() || fuzz::IsPlainName(m.moduleType)) &&
                         fuzz::Plant(folder / (withList ? "manage.json" : "data.tar"));
    for (bool twin : {false, true}) {
      bool isFolder = twin;
      const FPath found = LocateModule(h, name, twin, &isFolder);
      FUZZ_CHECK(found.empty() || fuzz::IsInside(found, backup), "'%s' located at '%s'",
                 fuzz::Printable(name).c_str(), fuzz::Printable(found.ToUtf8()).c_str());
      if (!planted || twin) continue;
      const std::string want = withList ? folder.string() : std::string();
      FUZZ_CHECK(found.ToAnsi() == want && isFolder, "'%s' located at '%s' (folder %d)",
                 fuzz::Printable(name).c_str(), fuzz::Printable(found.ToAnsi()).c_str(),
                 isFolder);
    }
  }
  return 0;
}
