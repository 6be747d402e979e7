// The password checked before a run makes anything: against the checks the backup carries and,
// when they do not fit, by the trial of the key on the module's first file, so that a backup
// whose check misbehaves is still extracted.
#pragma once

#include <cstdint>

#include "base/fstring.h"
#include "core/huawei_backup_handler.h"
#include "crypto/password_check.h"

enum class PasswordGateVerdict {
  kGoOn,           // the password fits, or nothing tells that it does not
  kWrongPassword,  // no key fits the module's first file: "备份密码错误，解压终止！"
};

struct PasswordGate {
  PasswordGateVerdict verdict = PasswordGateVerdict::kGoOn;
  PasswordCheck check;         // what the backup's own checks said
  bool checkOverruled = false;  // they did not fit, yet the trial found the key
};

// Checks the handler's password (or the default decryption password the backup declares) for
// the module the run will extract (`twin` as for LocateModule): against the backup's checks,
// then, when it carries any, by the key trial on the head of the module's first file. Uses the
// iteration preference in handler.m_keyIterations and leaves there the stretch that fitted; the
// key the trial found is cached for the run. Writes nothing.
PasswordGate CheckPasswordBeforeRun(HuaweiBackupHandler& handler, const FString& moduleName,
                                    bool twin);

// Applies a gate found earlier to a handler whose preference the run has just set again.
void ApplyPasswordGate(const PasswordGate& gate, HuaweiBackupHandler& handler);
