#include "core/password_gate.h"

#include "core/module_locator.h"
#include "crypto/file_decryptor.h"
#include "extract/classic_module.h"
#include "extract/next_module.h"

namespace {

// The file the run would try its key on first; empty when the module has none.
FPath FirstStoredFile(HuaweiBackupHandler& handler, const FString& moduleName, bool twin) {
  if (handler.m_generation == BackupGeneration::kNext && !twin) return NextModuleList(handler, moduleName);
  bool isFolder = false;
  const FPath modulePath = LocateModule(handler, moduleName, twin, &isFolder);
  if (modulePath.empty()) return FPath();
  return FirstModuleFile(modulePath, isFolder);
}

}  // namespace

PasswordGate CheckPasswordBeforeRun(HuaweiBackupHandler& handler, const FString& moduleName,
                                    bool twin) {
  PasswordGate gate;
  if (!handler.LoadDescriptor()) return gate;
  gate.check = CheckPassword(handler, KeyPassword(handler));
  // Without a check the run finds out on its own, as it always did.
  if (gate.check.verdict == PasswordVerdict::kNoCheck) return gate;
  const bool fits = gate.check.verdict == PasswordVerdict::kFits;
  const int32_t preference = handler.m_keyIterations;
  if (fits) ApplyPasswordGate(gate, handler);

  // The key trial of the run itself, made now: it confirms a misfit before a password is called
  // wrong, and after a fit it finds the key the run then takes from the cache (a preference that
  // rules out the stretch the phone used still fails here, as it would in the run).
  const FPath first = FirstStoredFile(handler, moduleName, twin);
  const KeyProof proof =
      first.empty() ? KeyProof::kFailed : ProveModuleKey(handler, first, moduleName);
  switch (proof) {
    case KeyProof::kFound:
      gate.checkOverruled = !fits;
      break;
    case KeyProof::kRejected:
      gate.verdict = PasswordGateVerdict::kWrongPassword;
      break;
    case KeyProof::kNotEncrypted:
    case KeyProof::kFailed:
      // Nothing to try a key on (a module in plain, a missing file): the run finds out itself.
      if (!fits) handler.m_keyIterations = preference;
      break;
  }
  return gate;
}

void ApplyPasswordGate(const PasswordGate& gate, HuaweiBackupHandler& handler) {
  if (gate.check.verdict == PasswordVerdict::kFits && gate.check.iterations != 0) {
    handler.m_keyIterations = gate.check.iterations;
  }
}
