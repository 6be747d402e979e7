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
  switch (gate.check.verdict) {
    case PasswordVerdict::kNoCheck:
      return gate;
    case PasswordVerdict::kFits:
      ApplyPasswordGate(gate, handler);
      return gate;
    case PasswordVerdict::kMisfit:
      break;
  }
  // Before a password is called wrong, the key trial of the run itself has its say.
  const FPath first = FirstStoredFile(handler, moduleName, twin);
  const int32_t preference = handler.m_keyIterations;
  const KeyProof proof = first.empty() ? KeyProof::kFailed
                                       : ProveModuleKey(handler, first, moduleName);
  if (proof == KeyProof::kFound) {
    gate.checkOverruled = true;
  } else if (proof == KeyProof::kRejected) {
    gate.verdict = PasswordGateVerdict::kWrongPassword;
  } else {
    // Nothing to try the key on (a module in plain, a missing file): the run finds out itself.
    handler.m_keyIterations = preference;
  }
  return gate;
}

void ApplyPasswordGate(const PasswordGate& gate, HuaweiBackupHandler& handler) {
  if (gate.check.verdict == PasswordVerdict::kFits && gate.check.iterations != 0) {
    handler.m_keyIterations = gate.check.iterations;
  }
}
