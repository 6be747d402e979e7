#include "core/password_gate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "crypto/file_decryptor.h"
#include "crypto/key_derivation.h"
#include "forge/classic_backup.h"
#include "forge/damage.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using forge::ClassicKeyCase;

constexpr char kModule[] = "com.example.notes";

enum class Keys { A10000, A5000, AOpenSsl, B10000, B5000, C, Next };
enum class Damage { kNone, kCheckMsg, kWrapTag };

struct Case {
  const char* what;
  Keys keys;
  bool withCheckMsg;
  bool rightPassword;
  Damage damage;
  int32_t preference;
  PasswordGateVerdict verdict;
  PasswordVerdict check;
  bool overruled;
  int32_t iterations;  // left in m_keyIterations when the run goes on (0: the preference)
  uint64_t gateRuns;   // PBKDF2 runs of the gate: its checks + the key trial
  uint64_t runRuns;    // PBKDF2 runs of the first file's decryption after it
};

const Case kCases[] = {
    {"A 10000", Keys::A10000, true, true, Damage::kNone, 0, PasswordGateVerdict::kGoOn,
     PasswordVerdict::kFits, false, 10000, 2 + 2, 0},
    {"A 5000", Keys::A5000, true, true, Damage::kNone, 0, PasswordGateVerdict::kGoOn,
     PasswordVerdict::kFits, false, 5000, 3 + 2, 0},
    {"A 10000, OTG preference", Keys::A10000, true, true, Damage::kNone, 10000,
     PasswordGateVerdict::kGoOn, PasswordVerdict::kFits, false, 10000, 2 + 2, 0},
    {"A, OpenSSL mode: the wrap tag alone", Keys::AOpenSsl, false, true, Damage::kNone, 0,
     PasswordGateVerdict::kGoOn, PasswordVerdict::kFits, false, 10000, 1 + 1, 0},
    {"B 10000: checkMsg, then the trial names the stretch", Keys::B10000, true, true, Damage::kNone, 0,
     PasswordGateVerdict::kGoOn, PasswordVerdict::kFits, false, 10000, 1 + 2, 0},
    {"B 5000", Keys::B5000, true, true, Damage::kNone, 0, PasswordGateVerdict::kGoOn,
     PasswordVerdict::kFits, false, 5000, 1 + 2, 0},
    {"C", Keys::C, true, true, Damage::kNone, 0, PasswordGateVerdict::kGoOn,
     PasswordVerdict::kFits, false, 5000, 1 + 1, 0},
    {"NEXT", Keys::Next, false, true, Damage::kNone, 0, PasswordGateVerdict::kGoOn,
     PasswordVerdict::kFits, false, 10000, 1 + 2, 0},

    {"A 10000, wrong", Keys::A10000, true, false, Damage::kNone, 0,
     PasswordGateVerdict::kWrongPassword, PasswordVerdict::kMisfit, false, 0, 2 + 4, 0},
    {"A 5000, wrong, OTG preference", Keys::A5000, true, false, Damage::kNone, 10000,
     PasswordGateVerdict::kWrongPassword, PasswordVerdict::kMisfit, false, 0, 1 + 2, 0},
    {"B 5000, right, OTG preference: no key", Keys::B5000, true, true, Damage::kNone, 10000,
     PasswordGateVerdict::kWrongPassword, PasswordVerdict::kFits, false, 0, 1 + 1, 0},
    {"A, OpenSSL mode, wrong", Keys::AOpenSsl, false, false, Damage::kNone, 0,
     PasswordGateVerdict::kWrongPassword, PasswordVerdict::kMisfit, false, 0, 2 + 2, 0},
    {"B, wrong", Keys::B10000, true, false, Damage::kNone, 0,
     PasswordGateVerdict::kWrongPassword, PasswordVerdict::kMisfit, false, 0, 1 + 2, 0},
    {"C, wrong", Keys::C, true, false, Damage::kNone, 0, PasswordGateVerdict::kWrongPassword,
     PasswordVerdict::kMisfit, false, 0, 1 + 1, 0},
    {"NEXT, wrong", Keys::Next, false, false, Damage::kNone, 0,
     PasswordGateVerdict::kWrongPassword, PasswordVerdict::kMisfit, false, 0, 1 + 2, 0},

    // Without a check nothing is derived before the run, which finds out as it always did.
    {"B without checkMsg", Keys::B10000, false, true, Damage::kNone, 0,
     PasswordGateVerdict::kGoOn, PasswordVerdict::kNoCheck, false, 0, 0, 2},
    {"C without checkMsg, wrong", Keys::C, false, false, Damage::kNone, 0,
     PasswordGateVerdict::kGoOn, PasswordVerdict::kNoCheck, false, 0, 0, 1},

    // A damaged check does not stop a right password: the trial finds the key, which the run
    // then takes from the cache.
    {"A, damaged checkMsg", Keys::A10000, true, true, Damage::kCheckMsg, 0,
     PasswordGateVerdict::kGoOn, PasswordVerdict::kMisfit, true, 10000, 2 + 4, 0},
    {"A 5000, damaged wrap tag", Keys::A5000, true, true, Damage::kWrapTag, 0,
     PasswordGateVerdict::kGoOn, PasswordVerdict::kMisfit, true, 5000, 2 + 4, 0},
    {"C, damaged checkMsg", Keys::C, true, true, Damage::kCheckMsg, 0,
     PasswordGateVerdict::kGoOn, PasswordVerdict::kMisfit, true, 5000, 1 + 1, 0},
    {"NEXT, damaged wrap tag", Keys::Next, false, true, Damage::kWrapTag, 0,
     PasswordGateVerdict::kGoOn, PasswordVerdict::kMisfit, true, 10000, 1 + 2, 0},
};

// Writes the case's backup and answers a handler on it with the password typed.
std::shared_ptr<HuaweiBackupHandler> WriteBackup(const Case& c, const fs::path& dir,
                                                 std::string* firstFile) {
  const std::string password = "Passw0rd";
  const std::string typed = c.rightPassword ? password : "Passw0rd!";
  std::shared_ptr<HuaweiBackupHandler> handler;
  if (c.keys == Keys::Next) {
    forge::NextBackupPlan plan;
    plan.keys.password = password;
    forge::NextModule module;
    module.moduleName = kModule;
    forge::NextListedFile file;
    file.fileName = "a.dat";
    file.path = "data/a.txt";
    file.data = "alpha";
    module.files.push_back(file);
    plan.modules.push_back(module);
    forge::WriteNextBackup(dir, plan);
    handler = std::make_shared<HuaweiBackupHandler>(FPath::FromAnsi(dir.string()));
    EXPECT_TRUE(handler->LoadDescriptor());
    handler->m_password = typed;
    *firstFile = (dir / "files/app" / kModule / "manage.json").string();
    if (c.damage == Damage::kWrapTag) {
      handler->m_keyInfo.backupKey =
          forge::FlipBase64Byte(handler->m_keyInfo.backupKey, -3);
    }
  } else {
    forge::ClassicBackup backup;
    backup.keys.password = password;
    backup.keys.withCheckMsg = c.withCheckMsg;
    backup.encryptType = 1;
    switch (c.keys) {
      case Keys::A10000: break;
      case Keys::A5000:
        backup.keys.passwordIterations = 5000;
        backup.keys.encryptOpenSSL = false;
        break;
      case Keys::AOpenSsl: backup.keys.openSslMode = true; break;
      case Keys::B10000: backup.keys.keyCase = ClassicKeyCase::B; break;
      case Keys::B5000:
        backup.keys.keyCase = ClassicKeyCase::B;
        backup.keys.passwordIterations = 5000;
        break;
      case Keys::C: backup.keys.keyCase = ClassicKeyCase::C; break;
      case Keys::Next: break;
    }
    backup.modules.push_back(
        {kModule, forge::ClassicLayout::Tar,
         {{"", forge::ClassicPayload::Tar({forge::TarEntry::File("a.txt", "alpha")})}}});
    forge::WriteClassicBackup(dir, backup);
    handler = forge::OpenClassicBackup(dir, typed);
    *firstFile = (dir / (std::string(kModule) + ".tar")).string();
    FString& checkMsg = handler->m_keyInfo.checkMsg;
    EXPECT_EQ(checkMsg.size(), c.withCheckMsg ? 128u : 0u) << c.what;
    if (c.damage == Damage::kCheckMsg) checkMsg = forge::FlipHexByte(checkMsg, 5);
    if (c.damage == Damage::kWrapTag) {
      handler->m_keyInfo.perBackupKey = forge::FlipHexByte(handler->m_keyInfo.perBackupKey, -1);
    }
  }
  handler->m_keyIterations = c.preference;
  return handler;
}

TEST(CheckPasswordBeforeRun, EveryKeyCase) {
  for (const Case& c : kCases) {
    forge::TempDir dir;
    std::string firstFile;
    const std::shared_ptr<HuaweiBackupHandler> handler =
        WriteBackup(c, dir.path() / "backup", &firstFile);
    const forge::TreeSnapshot before = forge::SnapshotTree(dir.path());

    uint64_t runs = Pbkdf2RunCount();
    const PasswordGate gate = CheckPasswordBeforeRun(*handler, kModule, false);
    EXPECT_EQ(gate.verdict, c.verdict) << c.what;
    EXPECT_EQ(gate.check.verdict, c.check) << c.what;
    EXPECT_EQ(gate.checkOverruled, c.overruled) << c.what;
    EXPECT_EQ(Pbkdf2RunCount() - runs, c.gateRuns) << c.what;
    // The gate writes nothing, also not beside the backup.
    EXPECT_EQ(forge::DescribeChanges(before, forge::SnapshotTree(dir.path())), "") << c.what;
    if (c.verdict != PasswordGateVerdict::kGoOn) continue;

    const int32_t expectedIterations = c.iterations != 0 ? c.iterations : c.preference;
    EXPECT_EQ(handler->m_keyIterations, expectedIterations) << c.what;
    // The run's own derivation makes only what the gate left open.
    runs = Pbkdf2RunCount();
    const FPath out = FPath::FromAnsi((dir.path() / "out.bin").string());
    const DecryptResult result = DecryptModuleFile(*handler, FPath::FromAnsi(firstFile), out,
                                                   kModule, c.keys == Keys::Next, ChunkSink());
    EXPECT_EQ(result, c.rightPassword ? DecryptResult::kDecrypted : DecryptResult::kFailed)
        << c.what;
    EXPECT_EQ(Pbkdf2RunCount() - runs, c.runRuns) << c.what;
  }
}

}  // namespace
