// The driver's failures and the key sources around it: every message, malformed key material,
// the default password that backupinfo.ini can call for, descriptors read from disk.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crypto/driver_test_util.h"
#include "crypto/file_decryptor.h"
#include "crypto/key_derivation.h"
#include "descriptors/settings.h"
#include "forge/descriptor_writer.h"

namespace {

using namespace driver_test;
using Module = HuaweiBackupHandler::HWBACKUP_MODULEINFO;

// Each failure prints its one line and derives nothing; the stored file is a real encrypted one
// so that only the key handling can refuse it.
TEST(DecryptModuleFile, EveryFailureHasItsMessage) {
  struct Case {
    const char* what;
    bool next;
    std::function<void(HuaweiBackupHandler&, Module&)> spoil;
    std::string printed;
  } cases[] = {
      {"no descriptor", false,
       [](HuaweiBackupHandler&, Module& m) { m.name.clear(); },  // and no descriptor on disk
       "parse info.xml/json err. \n"},
      {"classic module not in the table", false,
       [](HuaweiBackupHandler&, Module& m) { m.name = "com.other"; },
       "info.xml parser ModuleInfo Err(com.example.app). \n"},
      {"NEXT module not in the table", true,
       [](HuaweiBackupHandler&, Module& m) { m.name = "com.other"; },
       "info.xml parser ModuleInfo Err(com.example.app). \n"},
      {"encMsgV3 of 95 digits", false,
       [](HuaweiBackupHandler&, Module& m) { m.encMsgV3.pop_back(); },
       "info.xml parser EncryptKey Err(com.example.app). \n"},
      {"encMsgV3 of 97 digits", false, [](HuaweiBackupHandler&, Module& m) { m.encMsgV3 += "0"; },
       "info.xml parser EncryptKey Err(com.example.app). \n"},
      {"encMsgV3 salt without digits", false,
       [](HuaweiBackupHandler&, Module& m) { m.encMsgV3.replace(0, 64, std::string(64, 'z')); },
       "info.xml parser EncryptKey Err(com.example.app). \n"},
      {"encMsgV3 IV without digits", false,
       [](HuaweiBackupHandler&, Module& m) { m.encMsgV3.replace(64, 32, std::string(32, '-')); },
       "info.xml parser EncryptKey Err(com.example.app). \n"},
      {"empty encryptionSalt", true, [](HuaweiBackupHandler&, Module& m) { m.encryptionSalt = ""; },
       "info.json parser EncryptKey Err(com.example.app). \n"},
      {"empty encryptionIv", true, [](HuaweiBackupHandler&, Module& m) { m.encryptionIv = ""; },
       "info.json parser EncryptKey Err(com.example.app). \n"},
      {"encryptionIv decoding to nothing", true,
       [](HuaweiBackupHandler&, Module& m) { m.encryptionIv = "!!!!"; },
       "info.json parser EncryptKey Err(com.example.app). \n"},
      {"encryptionSalt of one base64 digit", true,
       [](HuaweiBackupHandler&, Module& m) { m.encryptionSalt = "Q"; },
       "info.json parser EncryptKey Err(com.example.app). \n"},
      {"classic, no password", false, [](HuaweiBackupHandler& h, Module&) { h.m_password = ""; },
       "Input pass empty,ret...\n"},
      {"NEXT, no password", true, [](HuaweiBackupHandler& h, Module&) { h.m_password = ""; },
       "Input pass empty,ret...\n"},
      {"pwkey_salt of 63 digits", false,
       [](HuaweiBackupHandler& h, Module&) { h.m_keyInfo.pwKeySalt.pop_back(); },
       "info.xml parser PerBackupKey or PWKeySalt err . \nGenerateFileKey err, ret...\n"},
      {"e_perbackupkey of 95 digits", false,
       [](HuaweiBackupHandler& h, Module&) { h.m_keyInfo.perBackupKey.resize(95); },
       "info.xml parser PerBackupKey or PWKeySalt err . \nGenerateFileKey err, ret...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir dir;
    HuaweiBackupHandler handler(P(dir.path()));
    Module module;
    module.name = "com.example.app";
    module.moduleType = "app";
    forge::ModuleCipher cipher;
    if (c.next) {
      const forge::NextBackupKeys keys = forge::MakeNextBackupKeys({});
      const forge::NextModuleKeys mk = forge::MakeNextModuleKeys(keys, 16, 1);
      forge::ApplyNextKeys(keys, &handler);
      module.encryptionSalt = mk.encryptionSalt;
      module.encryptionIv = mk.encryptionIv;
      cipher = forge::NextModuleCipher(mk, 1);
    } else {
      const forge::ClassicBackupKeys keys = forge::MakeClassicBackupKeys({});
      const forge::ClassicModuleKeys mk = forge::MakeClassicModuleKeys(keys, 1);
      forge::ApplyClassicKeys(keys, &handler);
      module.encMsgV3 = mk.encMsgV3;
      cipher = forge::ClassicModuleCipher(keys, mk, 1);
    }
    handler.m_encryptType = 1;
    handler.m_password = "Passw0rd";
    ASSERT_TRUE(forge::WriteModuleFile(cipher, TarPlaintext("com.example.app", 1), dir / "in"));
    c.spoil(handler, module);
    if (!module.name.empty()) handler.m_modules.Insert(module.name, module);

    const FPath out = P(dir / "out");
    SinkLog sink;
    const uint64_t before = Pbkdf2RunCount();
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        DecryptModuleFile(handler, P(dir / "in"), out, "com.example.app", c.next, sink.Sink()),
        DecryptResult::kFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(Pbkdf2RunCount(), before);
    EXPECT_FALSE(out.Exists());
    EXPECT_TRUE(sink.Untouched());
    EXPECT_TRUE(handler.m_moduleKeys.empty());
  }
}

std::string Utf16LeWithBom(const std::string& ascii) {
  std::string out = "\xff\xfe";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A classic backup declared unencrypted by backupinfo.ini was written under the default
// password, whatever the user typed; NEXT backups never read the file.
TEST(DecryptModuleFile, BackupInfoCanCallForTheDefaultPassword) {
  const std::string defaultKey = DefaultDecryptKey();
  const std::string utf16 = Utf16LeWithBom("[headerinfo]\r\nversion=3\r\nisencypt=0");
  struct Case {
    const char* what;
    bool next;
    std::string ini;  // empty: no backupinfo.ini
    bool useDefault;
    std::string typed;
  } cases[] = {
      {"UTF-16, isencypt 0 as the last bytes", false, utf16, true, "typed"},
      {"UTF-16 with an odd trailing byte", false, utf16 + "\x31", true, "typed"},
      {"UTF-16, nothing typed", false, utf16, true, ""},
      {"UTF-8 with byte order mark", false, "\xef\xbb\xbf[headerinfo]\nisencypt=0\n", true, "x"},
      {"UTF-16, isencypt 1", false, Utf16LeWithBom("[headerinfo]\r\nisencypt=1\r\n"), false,
       "typed"},
      {"isencypt in another section", false, "[other]\nisencypt=0\n", false, "typed"},
      {"no backupinfo.ini", false, "", false, "typed"},
      {"NEXT ignores it", true, utf16, false, "typed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string password = c.useDefault ? defaultKey : c.typed;
    forge::TempDir dir;
    HuaweiBackupHandler handler(P(dir.path()));
    handler.m_encryptType = 0;
    handler.m_password = c.typed;
    Module module;
    module.name = "com.example.app";
    forge::ModuleCipher cipher;
    if (c.next) {
      forge::NextKeyOptions options;
      options.password = password;
      const forge::NextBackupKeys keys = forge::MakeNextBackupKeys(options);
      const forge::NextModuleKeys mk = forge::MakeNextModuleKeys(keys, 16, 2);
      forge::ApplyNextKeys(keys, &handler);
      module.encryptionSalt = mk.encryptionSalt;
      module.encryptionIv = mk.encryptionIv;
      cipher = forge::NextModuleCipher(mk, 0);
    } else {
      forge::ClassicKeyOptions options;
      options.password = password;
      const forge::ClassicBackupKeys keys = forge::MakeClassicBackupKeys(options);
      const forge::ClassicModuleKeys mk = forge::MakeClassicModuleKeys(keys, 2);
      forge::ApplyClassicKeys(keys, &handler);
      module.encMsgV3 = mk.encMsgV3;
      cipher = forge::ClassicModuleCipher(keys, mk, 0);
    }
    handler.m_modules.Insert(module.name, module);
    if (!c.ini.empty()) WriteAll(dir / "backupinfo.ini", c.ini);
    const std::string tar = TarPlaintext("com.example.app", 4);
    ASSERT_TRUE(forge::WriteModuleFile(cipher, tar, dir / "in"));

    // Classic files are probed and streamed; NEXT files are written out.
    SinkLog sink;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DecryptModuleFile(handler, P(dir / "in"), P(dir / "out"), "com.example.app", c.next,
                                c.next ? ChunkSink() : sink.Sink()),
              DecryptResult::kDecrypted);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              c.useDefault ? "hw use Default decrypt Key. \n" : "");
    EXPECT_TRUE((c.next ? ReadAll(dir / "out") : sink.bytes) == tar);
    EXPECT_EQ(handler.m_password, c.typed) << "the typed password is kept";
  }
}

// The module table and key material come from the descriptor on disk when the handler has not
// read it yet.
TEST(DecryptModuleFile, ReadsTheDescriptorOnFirstUse) {
  const std::string plain = TarPlaintext("com.example.app", 6);
  {
    SCOPED_TRACE("info.xml");
    forge::TempDir dir;
    const forge::ClassicBackupKeys keys = forge::MakeClassicBackupKeys({});
    const forge::ClassicModuleKeys mk = forge::MakeClassicModuleKeys(keys, 3);
    forge::InfoXml info;
    forge::ApplyClassicKeys(keys, &info);
    info.encryptType = "1";
    info.modules.push_back({"com.example.app", mk.encMsgV3, "", forge::kModuleTable});
    forge::WriteInfoXml(dir.path(), info);
    ASSERT_TRUE(forge::WriteModuleFile(forge::ClassicModuleCipher(keys, mk, 1), plain,
                                       dir / "com.example.app.tar"));
    HuaweiBackupHandler handler(P(dir.path()));
    handler.m_password = "Passw0rd";
    SinkLog sink;
    EXPECT_EQ(DecryptModuleFile(handler, P(dir / "com.example.app.tar"), P(dir / "out"),
                                "com.example.app", false, sink.Sink()),
              DecryptResult::kDecrypted);
    EXPECT_EQ(handler.m_generation, BackupGeneration::kClassic);
    EXPECT_TRUE(sink.bytes == plain);
  }
  {
    SCOPED_TRACE(".info.json");
    forge::TempDir dir;
    const forge::NextBackupKeys keys = forge::MakeNextBackupKeys({});
    const forge::NextModuleKeys mk = forge::MakeNextModuleKeys(keys, 16, 3);
    forge::InfoJson info;
    forge::ApplyNextKeys(keys, &info);
    info.encryptionType = 2;
    forge::InfoJsonModule module;
    module.moduleName = "com.example.app";
    module.encryptionSalt = mk.encryptionSalt;
    module.encryptionIv = mk.encryptionIv;
    module.moduleType = "app";
    info.modules.push_back(module);
    forge::WriteInfoJson(dir.path(), info);
    ASSERT_TRUE(forge::WriteModuleFile(forge::NextModuleCipher(mk, 2), plain, dir / "in"));
    HuaweiBackupHandler handler(P(dir.path()));
    handler.m_password = "Passw0rd";
    EXPECT_EQ(
        DecryptModuleFile(handler, P(dir / "in"), P(dir / "out"), "com.example.app", true, {}),
        DecryptResult::kDecrypted);
    EXPECT_EQ(handler.m_generation, BackupGeneration::kNext);
    EXPECT_TRUE(ReadAll(dir / "out") == plain);
  }
}

}  // namespace
