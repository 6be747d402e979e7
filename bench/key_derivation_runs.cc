// Counts the PBKDF2 runs of whole module extractions: for each classic key scheme a backup with
// two modules of four tar parts each, and a HarmonyOS NEXT backup with two modules of five files,
// all written with the forge and extracted through ExtractClassicModule / ExtractNextModule.
//
// The key rules allow, per module: scheme A two runs per candidate (both candidates while the
// iteration preference is 0, then only the one that worked), scheme B one per candidate, scheme
// C one, NEXT two; and no run at all for the later parts of a module or the files of a NEXT
// module. Prints one line per module and exits 1 when any count is above what the rules allow
// or a module did not extract completely.
#include <cstdio>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "core/huawei_backup_handler.h"
#include "core/module_locator.h"
#include "crypto/key_derivation.h"
#include "extract/classic_module.h"
#include "extract/next_module.h"
#include "forge/classic_backup.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"

namespace {

constexpr int kParts = 4;
constexpr int kEntriesPerPart = 3;
constexpr int kNextFiles = 5;

bool g_ok = true;

void Report(const std::string& what, uint64_t runs, uint64_t allowed, uint64_t files,
            uint64_t expectedFiles) {
  const bool ok = runs <= allowed && files == expectedFiles;
  if (!ok) g_ok = false;
  std::printf("%-44s pbkdf2 %2llu (allowed %2llu)  files %3llu/%-3llu %s\n", what.c_str(),
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(allowed),
              static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(expectedFiles), ok ? "ok" : "FAIL");
}

forge::ClassicModule PartsModule(const std::string& name) {
  forge::ClassicModule module;
  module.name = name;
  module.layout = forge::ClassicLayout::Parts;
  for (int p = 1; p <= kParts; ++p) {
    std::vector<forge::TarEntry> entries;
    for (int e = 0; e < kEntriesPerPart; ++e) {
      entries.push_back(forge::TarEntry::Generated(
          name + "/files/p" + std::to_string(p) + "_" + std::to_string(e), 70000,
          static_cast<uint32_t>(p * 10 + e)));
    }
    module.files.push_back(
        {"part." + std::to_string(p) + ".tar", forge::ClassicPayload::Tar(std::move(entries))});
  }
  return module;
}

struct Scheme {
  const char* name;
  forge::ClassicKeyCase keyCase;
  int passwordIterations;
};

// Runs the rules allow for a module's first file, given the preference at its start.
uint64_t AllowedClassicRuns(forge::ClassicKeyCase keyCase, int preference) {
  const uint64_t candidates = preference == 0 ? 2 : 1;
  switch (keyCase) {
    case forge::ClassicKeyCase::A: return 2 * candidates;
    case forge::ClassicKeyCase::B: return candidates;
    case forge::ClassicKeyCase::C: return 1;
  }
  return 0;
}

void ClassicScheme(const Scheme& scheme) {
  forge::TempDir dir;
  forge::ClassicBackup backup;
  backup.keys.keyCase = scheme.keyCase;
  backup.keys.passwordIterations = scheme.passwordIterations;
  backup.keys.encryptOpenSSL = scheme.keyCase != forge::ClassicKeyCase::C;
  backup.modules = {PartsModule("com.bench.first"), PartsModule("com.bench.second")};
  forge::WriteClassicBackup(dir.path(), backup);
  auto handler = forge::OpenClassicBackup(dir.path(), backup.keys.password);
  // Outputs beside the backup: nothing is ever written into a backup folder.
  forge::TempDir outputs;

  for (const forge::ClassicModule& module : backup.modules) {
    const int preference = handler->m_keyIterations;
    bool isFolder = false;
    const FPath data = LocateModule(*handler, module.name, false, &isFolder);
    FPath out = FPath::FromAnsi((outputs.path() / "out").string());
    const uint64_t before = Pbkdf2RunCount();
    const uint64_t files = ExtractClassicModule(*handler, data, out, module.name, isFolder);
    Report(std::string(scheme.name) + ", " + module.name, Pbkdf2RunCount() - before,
           AllowedClassicRuns(scheme.keyCase, preference), files, kParts * kEntriesPerPart);
  }

  // Part by part on a fresh handler: every run falls on the first part.
  auto fresh = forge::OpenClassicBackup(dir.path(), backup.keys.password);
  const std::string name = backup.modules[0].name;
  FPath out = FPath::FromAnsi((outputs.path() / "out2").string());
  for (int p = 1; p <= kParts; ++p) {
    const FPath part = FPath::FromAnsi(
        (dir / forge::ClassicDataPath(forge::ClassicLayout::Parts, name) /
         ("part." + std::to_string(p) + ".tar"))
            .string());
    const uint64_t before = Pbkdf2RunCount();
    const uint64_t files = ExtractModuleFile(*fresh, part, out, name, p > 1);
    Report(std::string(scheme.name) + ", part " + std::to_string(p) + " alone",
           Pbkdf2RunCount() - before, p == 1 ? AllowedClassicRuns(scheme.keyCase, 0) : 0, files,
           kEntriesPerPart);
  }
}

void NextBackup() {
  forge::TempDir dir;
  forge::NextBackupPlan plan;
  for (const char* name : {"com.bench.first", "com.bench.second"}) {
    forge::NextModule module;
    module.moduleName = name;
    for (int f = 0; f < kNextFiles; ++f) {
      forge::NextListedFile file;
      file.fileName = "f" + std::to_string(f);
      file.path = "files/f" + std::to_string(f) + ".dat";
      file.data = forge::PatternBytes(static_cast<uint32_t>(f + 1), 0, 30000);
      file.mtime = 1700000000;
      module.files.push_back(std::move(file));
    }
    plan.modules.push_back(std::move(module));
  }
  forge::WriteNextBackup(dir.path(), plan);
  forge::TempDir outputs;
  HuaweiBackupHandler handler(FPath::FromAnsi(dir.path().string()));
  handler.LoadDescriptor();
  handler.m_password = plan.keys.password;
  for (const forge::NextModule& module : plan.modules) {
    const uint64_t before = Pbkdf2RunCount();
    const uint64_t files = ExtractNextModule(handler, module.moduleName,
                                             FPath::FromAnsi((outputs.path() / "out").string()));
    Report("NEXT, " + module.moduleName, Pbkdf2RunCount() - before, 2, files, kNextFiles);
  }
}

}  // namespace

int main() {
  InitProcessLocale();
  const Scheme schemes[] = {
      {"A, wrap 10000", forge::ClassicKeyCase::A, 10000},
      {"A, wrap 5000", forge::ClassicKeyCase::A, 5000},
      {"B, 10000", forge::ClassicKeyCase::B, 10000},
      {"B, 5000", forge::ClassicKeyCase::B, 5000},
      {"C", forge::ClassicKeyCase::C, 5000},
  };
  for (const Scheme& scheme : schemes) ClassicScheme(scheme);
  NextBackup();
  std::printf("%s\n", g_ok ? "key derivation: within the rules" : "key derivation: FAIL");
  return g_ok ? 0 : 1;
}
