#include "core/backup_verifier.h"

#include <future>
#include <system_error>
#include <vector>

#include "core/module_locator.h"
#include "crypto/file_decryptor.h"
#include "extract/apk_data_reader.h"
#include "extract/archive_read_through.h"
#include "extract/classic_module.h"
#include "extract/next_module.h"
#include "platform/ring_pipe.h"
#include "platform/temp_file.h"

namespace {

// Lets decryption run this far ahead of the archive reader, as in an extraction.
constexpr size_t kPipeSize = 0x4000000;

// One classic stored file: decrypted into the archive reader, or (an APK data container) into
// a scratch file whose rows are then read. Answers the entries read; -1 when it was unreadable.
int64_t VerifyClassicFile(HuaweiBackupHandler& handler, const FPath& file,
                          const FString& moduleName, bool skipProbes,
                          const std::filesystem::path& scratchFolder, DecryptResult* decryptResult) {
  platform::TempFile temp;
  const bool haveTemp = temp.Create(scratchFolder);
  const FPath tempPath = haveTemp ? FPath::FromAnsi(temp.WritePath().string()) : FPath();

  platform::RingPipe pipe(kPipeSize);
  std::future<uint64_t> reader;
  if (pipe.WriteOpen()) {
    try {
      reader = std::async(std::launch::async, [&pipe] { return ReadArchiveEntries(pipe); });
    } catch (const std::system_error&) {
      pipe.CloseRead();
    }
  }
  const bool streamed = reader.valid();
  DecryptResult result;
  {
    ChunkSink sink;
    if (streamed) sink = PipeWriter{&pipe};
    result = DecryptModuleFile(handler, file, tempPath, moduleName, skipProbes, std::move(sink));
    pipe.CloseWrite();
  }
  const uint64_t streamedEntries = streamed ? reader.get() : 0;
  *decryptResult = result;
  if (result == DecryptResult::kFailed) return -1;

  const ContainerKind kind = handler.m_containerKind;
  if (result == DecryptResult::kDecrypted && kind == ContainerKind::kStream && streamed) {
    return static_cast<int64_t>(streamedEntries);
  }
  if (result == DecryptResult::kNotEncrypted && kind != ContainerKind::kSqlite) {
    return static_cast<int64_t>(ReadArchiveFileEntries(file));
  }
  if (!haveTemp) return -1;
  // A database stored in plain is read from a copy: SQLite writes beside a WAL database.
  if (result == DecryptResult::kNotEncrypted && !temp.FillFrom(file.Native())) return -1;
  if (kind == ContainerKind::kSqlite) {
    if (!temp.Link()) return -1;
    return static_cast<int64_t>(ReadContainerEntries(FPath::FromAnsi(temp.Path().string())));
  }
  return static_cast<int64_t>(ReadArchiveFileEntries(FPath::FromAnsi(temp.Path().string())));
}

void VerifyClassic(HuaweiBackupHandler& handler, const FString& moduleName, bool twin,
                   const std::filesystem::path& scratchFolder, ModuleVerification* out) {
  bool isFolder = false;
  const FPath modulePath = LocateModule(handler, moduleName, twin, &isFolder);
  out->found = !modulePath.empty();
  if (!out->found) return;
  bool skipProbes = false;
  for (const FPath& file : ModuleStoredFiles(modulePath, isFolder)) {
    DecryptResult result = DecryptResult::kFailed;
    const int64_t entries =
        VerifyClassicFile(handler, file, moduleName, skipProbes, scratchFolder, &result);
    if (entries < 0) {
      ++out->unreadable;
    } else {
      out->entriesRead += static_cast<uint64_t>(entries);
    }
    if (result == DecryptResult::kDecrypted) skipProbes = true;
  }
}

void VerifyNext(HuaweiBackupHandler& handler, const FString& moduleName,
                const std::filesystem::path& scratchFolder, ModuleVerification* out) {
  const FPath list = NextModuleList(handler, moduleName);
  out->found = !list.empty() && list.Exists();
  if (!out->found) return;
  platform::TempFile temp;
  if (!temp.Create(scratchFolder)) {
    ++out->unreadable;
    return;
  }
  const FPath tempPath = FPath::FromAnsi(temp.WritePath().string());
  if (DecryptModuleFile(handler, list, tempPath, moduleName, true, ChunkSink()) !=
      DecryptResult::kDecrypted) {
    ++out->unreadable;
    return;
  }
  const std::vector<FPath> files = NextListedStoredFiles(list.Parent(), tempPath);
  // The files themselves go to a sink that drops them; one with SQLite's header goes to the
  // scratch file, as an extraction writes it itself.
  const ChunkSink drop = [](const char*, int32_t) { return true; };
  for (const FPath& file : files) {
    if (DecryptModuleFile(handler, file, tempPath, moduleName, true, drop) ==
        DecryptResult::kDecrypted) {
      ++out->entriesRead;
    } else {
      ++out->unreadable;
    }
  }
}

}  // namespace

ModuleVerification VerifyModule(HuaweiBackupHandler& handler, const FString& moduleName,
                                bool twin, const std::filesystem::path& scratchFolder) {
  ModuleVerification out;
  const FileCheckTally before = std::move(handler.m_fileChecks);
  handler.m_fileChecks = {};
  if (handler.LoadDescriptor()) {
    if (handler.m_generation == BackupGeneration::kNext && !twin) {
      VerifyNext(handler, moduleName, scratchFolder, &out);
    } else if (handler.m_generation == BackupGeneration::kClassic) {
      VerifyClassic(handler, moduleName, twin, scratchFolder, &out);
    }
  }
  out.checks = std::move(handler.m_fileChecks);
  handler.m_fileChecks = before;
  return out;
}
