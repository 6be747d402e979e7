// The driver end to end on forge-made module files: every key scheme and cipher, the candidate
// order, the per-module key cache and what it may and may not be reused for.
#include <gtest/gtest.h>

#include <string>

#include "crypto/driver_test_util.h"
#include "crypto/file_decryptor.h"
#include "crypto/key_derivation.h"

namespace {

using namespace driver_test;
using forge::ClassicKeyCase;

TEST(DecryptModuleFile, EveryClassicKeySchemeFindsAndCachesTheModuleKey) {
  struct Case {
    const char* what;
    ClassicKeyCase keyCase;
    int passwordIterations;
    bool encryptOpenSSL;  // A: the module stretch, 10000 or 5000
    bool openSslMode;
    int encryptType;
    int32_t iterations;  // m_keyIterations once the key is found
    uint64_t runs;       // PBKDF2 runs to find the first module's key
    uint64_t laterRuns;  // and a later module's, which derives only the candidate that worked
  } cases[] = {
      {"A 10000, module stretch 10000, GCM", ClassicKeyCase::A, 10000, true, false, 1, 10000, 4, 2},
      {"A 5000, module stretch 5000, CTR", ClassicKeyCase::A, 5000, false, false, 0, 5000, 4, 2},
      {"A 5000, module stretch 10000, GCM", ClassicKeyCase::A, 5000, true, false, 2, 5000, 4, 2},
      {"A OpenSSL mode 10000, GCM, IV cut", ClassicKeyCase::A, 10000, true, true, 2, 10000, 2, 1},
      {"A OpenSSL mode 5000, CTR", ClassicKeyCase::A, 5000, false, true, 0, 5000, 2, 1},
      {"B 10000, CTR", ClassicKeyCase::B, 10000, true, false, 0, 10000, 2, 1},
      {"B 5000 OpenSSL mode, GCM, IV cut", ClassicKeyCase::B, 5000, true, true, 1, 5000, 2, 1},
      {"C, GCM, 16-byte IV whole", ClassicKeyCase::C, 5000, false, false, 1, 5000, 1, 1},
      {"C, encryption type 3 is CTR", ClassicKeyCase::C, 5000, false, false, 3, 5000, 1, 1},
      {"C, negative type is CTR", ClassicKeyCase::C, 5000, false, true, -1, 5000, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::ClassicKeyOptions options;
    options.keyCase = c.keyCase;
    options.passwordIterations = c.passwordIterations;
    options.encryptOpenSSL = c.encryptOpenSSL;
    options.openSslMode = c.openSslMode;
    ClassicBackup backup(options, c.encryptType, c.openSslMode);

    // A module in two tar parts: the first proves the key, the second reuses it.
    const forge::ClassicModuleKeys app = backup.AddModule("com.example.app", 11);
    const std::string tar = TarPlaintext("com.example.app", 3);
    const size_t half = tar.size() / 2 + 100;
    const FPath part1 = backup.WriteFile("part1", app, tar.substr(0, half));
    const FPath part2 = backup.WriteFile("part2", app, tar.substr(half));
    const FPath out = P(backup.dir / "out");

    SinkLog first;
    uint64_t before = Pbkdf2RunCount();
    EXPECT_EQ(DecryptModuleFile(backup.handler, part1, out, "com.example.app", false, first.Sink()),
              DecryptResult::kDecrypted);
    EXPECT_EQ(Pbkdf2RunCount() - before, c.runs);
    EXPECT_EQ(backup.handler.m_keyIterations, c.iterations);
    EXPECT_EQ(backup.handler.m_containerKind, ContainerKind::kStream);
    EXPECT_TRUE(first.bytes == tar.substr(0, half)) << "first part decrypted into the sink";
    EXPECT_EQ(first.endMarks, 1);
    EXPECT_FALSE(out.Exists());

    // Later parts are not probed: the cached kind says where the data goes.
    backup.handler.m_containerKind = ContainerKind::kSqlite;
    SinkLog second;
    before = Pbkdf2RunCount();
    EXPECT_EQ(DecryptModuleFile(backup.handler, part2, out, "com.example.app", true, second.Sink()),
              DecryptResult::kDecrypted);
    EXPECT_EQ(Pbkdf2RunCount() - before, 0u);
    EXPECT_EQ(backup.handler.m_containerKind, ContainerKind::kStream);
    EXPECT_TRUE(second.bytes == tar.substr(half)) << "second part decrypted into the sink";
    EXPECT_FALSE(out.Exists());

    // An SQLite container goes to the output file even when a sink is offered.
    const forge::ClassicModuleKeys db = backup.AddModule("com.example.db", 12);
    const std::string sqlite = SqlitePlaintext(backup.dir / "scratch.db");
    const FPath dbFile = backup.WriteFile("db", db, sqlite);
    SinkLog unused;
    before = Pbkdf2RunCount();
    EXPECT_EQ(
        DecryptModuleFile(backup.handler, dbFile, out, "com.example.db", false, unused.Sink()),
        DecryptResult::kDecrypted);
    EXPECT_EQ(Pbkdf2RunCount() - before, c.laterRuns);
    EXPECT_EQ(backup.handler.m_keyIterations, c.iterations);
    EXPECT_EQ(backup.handler.m_containerKind, ContainerKind::kSqlite);
    EXPECT_TRUE(ReadAll(out.Native()) == sqlite) << "database decrypted to the output file";
    EXPECT_TRUE(unused.Untouched());
  }
}

TEST(DecryptModuleFile, NextModuleFilesDecryptWithoutProbes) {
  struct Case {
    const char* what;
    int encryptType;
    size_t ivLength;
  } cases[] = {
      {"CTR", 0, 16},
      {"GCM, 16-byte IV", 1, 16},
      {"GCM, 12-byte IV", 2, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NextBackup backup(forge::NextKeyOptions{}, c.encryptType);
    const forge::NextModuleKeys module = backup.AddModule("com.example.next", 5, c.ivLength);
    const std::string list = R"([{"fileName":"a","information":{"path":"a.txt"}}])";
    const std::string data = forge::PatternBytes(uint64_t{9}, 0, 5000000);  // more than one chunk
    const FPath manage = backup.WriteFile("manage.json", module, list);
    const FPath file = backup.WriteFile("a", module, data);
    const FPath out = P(backup.dir / "out");

    // Never probed, the kind stays unknown (0), and data of unknown kind goes to the output
    // file even when a sink is offered.
    SinkLog unused;
    uint64_t before = Pbkdf2RunCount();
    EXPECT_EQ(
        DecryptModuleFile(backup.handler, manage, out, "com.example.next", true, unused.Sink()),
        DecryptResult::kDecrypted);
    EXPECT_EQ(Pbkdf2RunCount() - before, 2u);
    EXPECT_EQ(backup.handler.m_keyIterations, 10000);
    EXPECT_EQ(backup.handler.m_containerKind, ContainerKind::kUnknown);
    EXPECT_EQ(ReadAll(out.Native()), list);
    EXPECT_TRUE(unused.Untouched());

    before = Pbkdf2RunCount();
    EXPECT_EQ(DecryptModuleFile(backup.handler, file, out, "com.example.next", true, {}),
              DecryptResult::kDecrypted);
    EXPECT_EQ(Pbkdf2RunCount() - before, 0u);
    EXPECT_TRUE(ReadAll(out.Native()) == data);
  }
}

TEST(DecryptModuleFile, WrongPasswordWritesNothing) {
  for (ClassicKeyCase keyCase : {ClassicKeyCase::A, ClassicKeyCase::B, ClassicKeyCase::C}) {
    SCOPED_TRACE(static_cast<int>(keyCase));
    forge::ClassicKeyOptions options;
    options.keyCase = keyCase;
    ClassicBackup backup(options, 1);
    const forge::ClassicModuleKeys module = backup.AddModule("com.example.app", 21);
    const FPath tar = backup.WriteFile("tar", module, TarPlaintext("com.example.app", 1));
    const FPath db = backup.WriteFile("db", module, SqlitePlaintext(backup.dir / "scratch"));
    backup.handler.m_password = "not the password";
    for (const FPath& input : {tar, db}) {
      const FPath out = P(backup.dir / "out");
      SinkLog sink;
      testing::internal::CaptureStdout();
      EXPECT_EQ(
          DecryptModuleFile(backup.handler, input, out, "com.example.app", false, sink.Sink()),
          DecryptResult::kFailed);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "Backup password err. \n");
      EXPECT_FALSE(out.Exists());
      EXPECT_TRUE(sink.Untouched());
      EXPECT_TRUE(backup.handler.m_moduleKeys.empty());
      EXPECT_EQ(backup.handler.m_keyIterations, 0);
    }
  }
}

// A module's first file found through the cache is still proved, and its own head says what it
// holds: a twin's database after the main app's tar must not be streamed into the sink.
TEST(DecryptModuleFile, CachedKeyProvesAFirstFileAndLearnsItsKind) {
  ClassicBackup backup(forge::ClassicKeyOptions{}, 0);
  const forge::ClassicModuleKeys module = backup.AddModule("com.example.app", 31);
  const std::string sqlite = SqlitePlaintext(backup.dir / "scratch");
  const FPath tar =
      backup.WriteFile("com.example.app.tar", module, TarPlaintext("com.example.app", 2));
  const FPath twinDb = backup.WriteFile("com.example.app#TwinApp.db", module, sqlite);
  forge::ClassicModuleKeys stranger = module;
  stranger.fileKey = forge::KeyMaterialRng(99).Bytes(32);
  const FPath foreign = backup.WriteFile("foreign.tar", stranger, TarPlaintext("x", 2));
  const FPath out = P(backup.dir / "out");

  SinkLog main;
  EXPECT_EQ(DecryptModuleFile(backup.handler, tar, out, "com.example.app", false, main.Sink()),
            DecryptResult::kDecrypted);
  EXPECT_EQ(backup.handler.m_containerKind, ContainerKind::kStream);

  const uint64_t before = Pbkdf2RunCount();
  SinkLog twin;
  EXPECT_EQ(DecryptModuleFile(backup.handler, twinDb, out, "com.example.app", false, twin.Sink()),
            DecryptResult::kDecrypted);
  EXPECT_EQ(backup.handler.m_containerKind, ContainerKind::kSqlite);
  EXPECT_TRUE(twin.Untouched());
  EXPECT_TRUE(ReadAll(out.Native()) == sqlite);
  fs::remove(out.Native());

  SinkLog wrong;
  testing::internal::CaptureStdout();
  EXPECT_EQ(DecryptModuleFile(backup.handler, foreign, out, "com.example.app", false, wrong.Sink()),
            DecryptResult::kFailed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Backup password err. \n");
  EXPECT_TRUE(wrong.Untouched());
  EXPECT_FALSE(out.Exists());

  // Later parts are taken on trust; one that cannot be read fails without a message.
  testing::internal::CaptureStdout();
  EXPECT_EQ(
      DecryptModuleFile(backup.handler, P(backup.dir / "gone"), out, "com.example.app", true, {}),
      DecryptResult::kFailed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Pbkdf2RunCount() - before, 0u);
}

// A cached key belongs to the password it was found with; another password derives afresh.
TEST(DecryptModuleFile, CachedKeysFollowThePassword) {
  const std::string right = "Passw0rd", wrong = "passw0rd";
  {
    SCOPED_TRACE("classic, probed");
    ClassicBackup backup(forge::ClassicKeyOptions{}, 1);
    const forge::ClassicModuleKeys module = backup.AddModule("com.example.app", 41);
    const std::string sqlite = SqlitePlaintext(backup.dir / "scratch");
    const FPath db = backup.WriteFile("db", module, sqlite);
    const FPath out = P(backup.dir / "out");
    const DecryptResult failed = DecryptResult::kFailed, decrypted = DecryptResult::kDecrypted;
    struct Step {
      const std::string& password;
      DecryptResult result;
    } steps[] = {{wrong, failed},
                 {right, decrypted},
                 {right, decrypted},
                 {wrong, failed},
                 {right, decrypted}};
    for (const Step& step : steps) {
      backup.handler.m_password = step.password;
      fs::remove(out.Native());
      testing::internal::CaptureStdout();
      EXPECT_EQ(DecryptModuleFile(backup.handler, db, out, "com.example.app", false, {}),
                step.result)
          << step.password;
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(out.Exists() && ReadAll(out.Native()) == sqlite, step.result == decrypted);
    }
  }
  {
    SCOPED_TRACE("NEXT, never probed");
    NextBackup backup(forge::NextKeyOptions{}, 1);
    const forge::NextModuleKeys module = backup.AddModule("com.example.next", 42);
    const std::string list = R"([{"fileName":"a","information":{"path":"a"}}])";
    const FPath manage = backup.WriteFile("manage.json", module, list);
    const FPath out = P(backup.dir / "out");
    // With the wrong password the list comes out as noise; the key it came from must not be
    // what the right password gets next, nor the other way round.
    struct Step {
      const std::string& password;
      bool readable;
    } steps[] = {{wrong, false}, {right, true}, {wrong, false}, {right, true}};
    for (const Step& step : steps) {
      backup.handler.m_password = step.password;
      EXPECT_EQ(DecryptModuleFile(backup.handler, manage, out, "com.example.next", true, {}),
                DecryptResult::kDecrypted);
      EXPECT_EQ(ReadAll(out.Native()) == list, step.readable) << step.password;
    }
  }
}

}  // namespace
