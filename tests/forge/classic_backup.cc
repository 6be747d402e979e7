#include "forge/classic_backup.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "core/huawei_backup_handler.h"
#include "forge/descriptor_writer.h"
#include "forge/forge_crypto.h"
#include "forge/module_file.h"
#include "forge/temp_dir.h"

namespace forge {

namespace {

namespace fs = std::filesystem;

constexpr size_t kPiece = 1 << 20;

using ByteSink = std::function<bool(const char* data, size_t count)>;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("forge: " + what); }

void SetWalMode(const fs::path& file) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  const bool ok = rc == SQLITE_OK && sqlite3_exec(db, "pragma journal_mode=wal;", nullptr, nullptr,
                                                  nullptr) == SQLITE_OK;
  sqlite3_close(db);
  if (!ok) Fail("cannot switch " + file.string() + " to WAL mode");
  // The last connection's close checkpoints and removes the -wal and -shm files.
}

bool StreamFile(const fs::path& file, const ByteSink& sink) {
  std::ifstream in(file, std::ios::binary);
  std::string piece(kPiece, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    if (n > 0 && !sink(piece.data(), n)) return false;
  }
  return in.eof();
}

// The payload's bytes, in order, into the sink.
void WritePayload(const ClassicPayload& payload, const ByteSink& sink) {
  switch (payload.kind) {
    case ClassicPayload::Kind::Tar:
      if (!WriteTar(payload.tarFormat, payload.entries, sink)) Fail("cannot write a tar payload");
      return;
    case ClassicPayload::Kind::ApkData: {
      TempDir scratch;
      const fs::path db = scratch / "container.db";
      std::string error;
      if (!WriteApkDataContainer(db, payload.container, &error)) Fail("container: " + error);
      if (payload.walMode) SetWalMode(db);
      if (!StreamFile(db, sink)) Fail("cannot copy a container payload");
      return;
    }
    case ClassicPayload::Kind::Database: {
      TempDir scratch;
      const fs::path db = scratch / "system.db";
      sqlite3* raw = nullptr;
      bool ok = sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                nullptr) == SQLITE_OK;
      for (const std::string& statement : payload.sql) {
        ok = ok && sqlite3_exec(raw, statement.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
      }
      const std::string error = raw != nullptr ? sqlite3_errmsg(raw) : "out of memory";
      sqlite3_close(raw);
      if (!ok) Fail("database: " + error);
      if (!StreamFile(db, sink)) Fail("cannot copy a database payload");
      return;
    }
    case ClassicPayload::Kind::Bytes: {
      if (!payload.bytes.empty() && !sink(payload.bytes.data(), payload.bytes.size()))
        Fail("cannot write a byte payload");
      for (uint64_t at = 0; at < payload.patternSize;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, payload.patternSize - at));
        const std::string piece = PatternBytes(payload.patternSeed, at, n);
        if (!sink(piece.data(), piece.size())) Fail("cannot write a byte payload");
        at += n;
      }
      return;
    }
  }
}

void WritePlainFile(const fs::path& path, const ClassicPayload& payload) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Fail("cannot create " + path.string());
  WritePayload(payload, [&out](const char* data, size_t count) {
    out.write(data, static_cast<std::streamsize>(count));
    return static_cast<bool>(out);
  });
  out.close();
  if (!out) Fail("cannot write " + path.string());
}

void WriteEncrypted(const fs::path& path, const ClassicPayload& payload,
                    const ModuleCipher& cipher) {
  std::unique_ptr<EncryptedFileWriter> writer = OpenModuleFile(cipher, path);
  if (!writer || !writer->ok()) Fail("cannot encrypt into " + path.string());
  WritePayload(payload, [&writer](const char* data, size_t count) {
    return writer->Write(std::string_view(data, count));
  });
  if (!writer->Finish()) Fail("cannot finish " + path.string());
}

}  // namespace

bool IsFolderLayout(ClassicLayout layout) {
  return layout == ClassicLayout::Parts || layout == ClassicLayout::InnerMain ||
         layout == ClassicLayout::InnerTwin;
}

bool IsTwinLayout(ClassicLayout layout) {
  return layout == ClassicLayout::TwinTar || layout == ClassicLayout::TwinDb ||
         layout == ClassicLayout::InnerTwin || layout == ClassicLayout::TwinSplitTar;
}

namespace {

bool IsSplitLayout(ClassicLayout layout) {
  return layout == ClassicLayout::SplitTar || layout == ClassicLayout::TwinSplitTar;
}

}  // namespace

fs::path ClassicDataPath(ClassicLayout layout, const std::string& module) {
  switch (layout) {
    case ClassicLayout::Tar:
      return module + ".tar";
    case ClassicLayout::Db:
      return module + ".db";
    case ClassicLayout::Parts:
      return module + "_appDataTar";
    case ClassicLayout::InnerMain:
      return fs::path(module + "_appDataTar") / "inner_main";
    case ClassicLayout::TwinTar:
      return module + "#TwinApp.tar";
    case ClassicLayout::TwinDb:
      return module + "#TwinApp.db";
    case ClassicLayout::InnerTwin:
      return fs::path(module + "_appDataTar") / "inner_twin";
    case ClassicLayout::SplitTar:
      return module + ".tar.0";
    case ClassicLayout::TwinSplitTar:
      return module + "#TwinApp.tar.0";
  }
  return fs::path();
}

ClassicPayload ClassicPayload::Tar(std::vector<TarEntry> entries, TarFormat format) {
  ClassicPayload p;
  p.kind = Kind::Tar;
  p.tarFormat = format;
  p.entries = std::move(entries);
  return p;
}

ClassicPayload ClassicPayload::Apk(ApkDataContainer container, bool walMode) {
  ClassicPayload p;
  p.kind = Kind::ApkData;
  p.container = std::move(container);
  p.walMode = walMode;
  return p;
}

ClassicPayload ClassicPayload::Database(std::vector<std::string> statements) {
  ClassicPayload p;
  p.kind = Kind::Database;
  p.sql = std::move(statements);
  return p;
}

std::vector<std::string> CallLogStatements() {
  return {
      "create table calls_tb(_id integer primary key, number text, date integer, duration "
      "integer, type integer, name text);",
      "insert into calls_tb(number, date, duration, type, name) values"
      "('+8613800138000', 1700000000000, 65, 1, '张三'),"
      "('10086', 1700000100000, 0, 3, NULL),"
      "('+4930123456', 1700000200000, 1200, 2, 'Anna');",
  };
}

std::vector<ClassicPayload> TarSlices(const std::vector<TarEntry>& entries, size_t sliceSize,
                                      TarFormat format) {
  std::string tar;
  if (!WriteTarToMemory(format, entries, tar) || sliceSize == 0) Fail("cannot slice a tar");
  std::vector<ClassicPayload> slices;
  for (size_t at = 0; at < tar.size(); at += sliceSize) {
    slices.push_back(ClassicPayload::Raw(tar.substr(at, sliceSize)));
  }
  return slices;
}

ClassicPayload ClassicPayload::Raw(std::string bytes, uint64_t patternSize, uint64_t patternSeed) {
  ClassicPayload p;
  p.kind = Kind::Bytes;
  p.bytes = std::move(bytes);
  p.patternSize = patternSize;
  p.patternSeed = patternSeed;
  return p;
}

ClassicBackupFiles WriteClassicBackup(const fs::path& dir, const ClassicBackup& backup) {
  ClassicBackupFiles files;
  files.dir = dir;
  files.keys = MakeClassicBackupKeys(backup.keys);

  InfoXml info;
  ApplyClassicKeys(files.keys, &info);
  info.encryptType = std::to_string(backup.encryptType);
  info.headerColumns = backup.headerColumns;
  for (const ClassicModule& module : backup.modules) {
    if (files.modules.count(module.name) != 0) continue;
    const uint64_t seed = backup.keys.seed * 1000 + files.modules.size() + 1;
    const ClassicModuleKeys& keys =
        files.modules.emplace(module.name, MakeClassicModuleKeys(files.keys, seed)).first->second;
    info.modules.push_back(
        {module.name, keys.encMsgV3, HexEncode(keys.salt.substr(0, 16)), module.table});
  }
  for (const MediaKind& kind : backup.media) {
    if (files.modules.count(kind.kind) != 0) continue;
    const uint64_t seed = backup.keys.seed * 1000 + files.modules.size() + 1;
    const ClassicModuleKeys& keys =
        files.modules.emplace(kind.kind, MakeClassicModuleKeys(files.keys, seed)).first->second;
    info.modules.push_back(
        {kind.kind, keys.encMsgV3, HexEncode(keys.salt.substr(0, 16)), kMediaTable});
  }
  files.mediaSecret = MediaBackupSecret(files.keys);
  std::error_code ec;
  fs::create_directories(dir, ec);
  WriteInfoXml(dir, info);
  if (backup.backupInfoIni) WriteDescriptorFile(dir / "backupinfo.ini", *backup.backupInfoIni);

  const std::string foreignKey = ForgePbkdf2("not this backup's password", "foreign", 1);
  for (const ClassicModule& module : backup.modules) {
    const ClassicModuleKeys& keys = files.modules.at(module.name);
    const ModuleCipher cipher = ClassicModuleCipher(files.keys, keys, backup.encryptType);
    ModuleCipher foreign = cipher;
    foreign.key = foreignKey;
    const fs::path data = dir / ClassicDataPath(module.layout, module.name);
    const bool folder = IsFolderLayout(module.layout);
    const bool split = IsSplitLayout(module.layout);
    if (folder) fs::create_directories(data, ec);
    for (const ClassicFile& file : module.files) {
      fs::path path = folder ? data / file.name : data;
      if (split) path.replace_extension(file.name);
      switch (file.storage) {
        case ClassicStorage::Plain:
          WritePlainFile(path, file.payload);
          break;
        case ClassicStorage::Encrypted:
          WriteEncrypted(path, file.payload, cipher);
          break;
        case ClassicStorage::ForeignKey:
          WriteEncrypted(path, file.payload, foreign);
          break;
      }
      if (!folder && !split) break;
    }
  }
  for (size_t i = 0; i < backup.media.size(); ++i) {
    const MediaKind& kind = backup.media[i];
    WriteMediaKind(dir, kind, files.keys, files.modules.at(kind.kind), backup.encryptType,
                   backup.keys.seed * 7919 + i + 1);
  }
  for (const InstallPackage& package : backup.installPackages) WriteInstallPackage(dir, package);
  return files;
}

std::string BackupInfoIni(int isencypt, bool utf16) {
  const std::string text = "[headerinfo]\r\nisencypt=" + std::to_string(isencypt) + "\r\n";
  if (!utf16) return text;
  std::string out = "\xFF\xFE";
  for (char c : text) {
    out.push_back(c);  // the text is ASCII
    out.push_back('\0');
  }
  return out;
}

std::unique_ptr<HuaweiBackupHandler> OpenClassicBackup(const fs::path& dir,
                                                       const std::string& password) {
  auto handler = std::make_unique<HuaweiBackupHandler>(FPath::FromAnsi(dir.string()));
  if (!handler->LoadDescriptor()) Fail("cannot load the descriptor in " + dir.string());
  handler->m_password = password;
  return handler;
}

}  // namespace forge
