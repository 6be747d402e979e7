// Helpers of the file decryption driver tests: backup folders whose key material sits in a
// handler as the descriptor readers leave it, module files encrypted by the forge, and a sink
// that records what it was handed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "core/huawei_backup_handler.h"
#include "crypto/chunk_sink.h"
#include "forge/apk_data_writer.h"
#include "forge/key_material.h"
#include "forge/module_file.h"
#include "forge/tar_writer.h"
#include "forge/temp_dir.h"

namespace driver_test {

namespace fs = std::filesystem;

inline FPath P(const fs::path& p) { return FPath::FromAnsi(p.string()); }

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// What a chunk sink was handed.
struct SinkLog {
  std::string bytes;
  int endMarks = 0;
  bool dataAfterEnd = false;

  ChunkSink Sink() {
    return [this](const char* data, int32_t count) {
      if (data == nullptr) {
        ++endMarks;
        return true;
      }
      if (endMarks > 0) dataAfterEnd = true;
      bytes.append(data, static_cast<size_t>(count));
      return true;
    };
  }
  bool Untouched() const { return bytes.empty() && endMarks == 0; }
};

// A tar stream of a module's files, large enough to take several cipher chunks' worth of pattern.
inline std::string TarPlaintext(const std::string& root, uint32_t seed) {
  forge::TarEntry small = forge::TarEntry::File(root + "/files/notes.txt", "some notes\n");
  small.mtime = 1700000000;
  forge::TarEntry big = forge::TarEntry::Generated(root + "/files/blob.bin", 300000, seed);
  big.mtime = 1700000000;
  std::string tar;
  EXPECT_TRUE(forge::WriteTarToMemory(forge::TarFormat::Pax, {small, big}, tar));
  return tar;
}

// The bytes of a real SQLite database (an APK data container).
inline std::string SqlitePlaintext(const fs::path& scratch) {
  forge::ApkDataContainer container;
  container.info.push_back({1, "files/a.txt"});
  container.data.push_back({1, std::string("payload"), {}});
  EXPECT_TRUE(forge::WriteApkDataContainer(scratch, container));
  std::string bytes = ReadAll(scratch);
  fs::remove(scratch);
  return bytes;
}

// A classic backup: the handler holds the info.xml key material and module rows.
struct ClassicBackup {
  forge::TempDir dir;
  forge::ClassicBackupKeys keys;
  int encryptType;
  HuaweiBackupHandler handler;

  ClassicBackup(const forge::ClassicKeyOptions& options, int type, bool openSslMode = false)
      : keys(forge::MakeClassicBackupKeys(options)), encryptType(type), handler(P(dir.path())) {
    // OpenSSL mode shapes the key only in scheme A; elsewhere it still cuts GCM IVs.
    keys.isEncryptWithOpenSSL = keys.isEncryptWithOpenSSL || openSslMode;
    forge::ApplyClassicKeys(keys, &handler);
    handler.m_encryptType = type;
    handler.m_password = options.password;
  }

  forge::ClassicModuleKeys AddModule(const std::string& name, uint64_t seed) {
    forge::ClassicModuleKeys module = forge::MakeClassicModuleKeys(keys, seed);
    HuaweiBackupHandler::HWBACKUP_MODULEINFO record;
    record.name = name;
    record.encMsgV3 = module.encMsgV3;
    handler.m_modules.Insert(name, record);
    return module;
  }

  FPath WriteFile(const std::string& fileName, const forge::ClassicModuleKeys& module,
                  const std::string& plain) {
    EXPECT_TRUE(forge::WriteModuleFile(forge::ClassicModuleCipher(keys, module, encryptType), plain,
                                       dir / fileName));
    return P(dir / fileName);
  }
};

// A HarmonyOS NEXT backup: the handler holds the .info.json key material and module entries.
struct NextBackup {
  forge::TempDir dir;
  forge::NextBackupKeys keys;
  int encryptType;
  HuaweiBackupHandler handler;

  NextBackup(const forge::NextKeyOptions& options, int type)
      : keys(forge::MakeNextBackupKeys(options)), encryptType(type), handler(P(dir.path())) {
    forge::ApplyNextKeys(keys, &handler);
    handler.m_encryptType = type;
    handler.m_password = options.password;
  }

  forge::NextModuleKeys AddModule(const std::string& name, uint64_t seed, size_t ivLength = 16) {
    forge::NextModuleKeys module = forge::MakeNextModuleKeys(keys, ivLength, seed);
    HuaweiBackupHandler::HWBACKUP_MODULEINFO record;
    record.name = name;
    record.moduleType = "app";
    record.encryptionSalt = module.encryptionSalt;
    record.encryptionIv = module.encryptionIv;
    handler.m_modules.Insert(name, record);
    return module;
  }

  FPath WriteFile(const std::string& fileName, const forge::NextModuleKeys& module,
                  const std::string& plain) {
    EXPECT_TRUE(forge::WriteModuleFile(forge::NextModuleCipher(module, encryptType), plain,
                                       dir / fileName));
    return P(dir / fileName);
  }
};

}  // namespace driver_test
