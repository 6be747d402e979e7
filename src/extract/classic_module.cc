#include "extract/classic_module.h"

#include <algorithm>
#include <future>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/diag.h"
#include "crypto/chunk_sink.h"
#include "crypto/file_decryptor.h"
#include "extract/archive_extractor.h"
#include "extract/output_paths.h"
#include "platform/file_system.h"
#include "platform/ring_pipe.h"
#include "platform/temp_file.h"

namespace {

// Lets decryption run this far ahead of entry writing before a write blocks.
constexpr size_t kPipeSize = 0x4000000;

struct PartFile {
  std::string name;  // as the system lists it (ANSI code page)
  size_t units;      // length in UTF-16 code units
  FPath path;
};

// The regular files of a parts folder: shorter names first (counted in UTF-16 code units, so
// part.2.tar comes before part.10.tar), names of one length by their bytes.
std::vector<PartFile> SortedParts(const FPath& folder) {
  std::vector<PartFile> parts;
  for (std::string& name : platform::ListRegularFiles(folder.Native())) {
    // The listed name is joined as it is: sanitising it could name a different file.
    FPath child = FPath::FromAnsi(name);
    const size_t units = child.size();
    parts.push_back({std::move(name), units, FPath(folder.Text(), child)});
  }
  std::sort(parts.begin(), parts.end(), [](const PartFile& a, const PartFile& b) {
    if (a.units != b.units) return a.units < b.units;
    return a.name < b.name;
  });
  return parts;
}

std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Closes the pipe's write end on every way out of the decryption, so that the reader always
// sees the end of data and its task can be awaited.
class WriteEndCloser {
 public:
  explicit WriteEndCloser(platform::RingPipe& pipe) : m_pipe(pipe) {}
  ~WriteEndCloser() { m_pipe.CloseWrite(); }
  WriteEndCloser(const WriteEndCloser&) = delete;
  WriteEndCloser& operator=(const WriteEndCloser&) = delete;

 private:
  platform::RingPipe& m_pipe;
};

}  // namespace

bool PipeWriter::operator()(const char* data, int32_t count) const {
  if (data == nullptr) return true;
  if (pipe == nullptr) return false;
  if (count >= 0 && pipe->Write(data, static_cast<size_t>(count)) == count) return true;
  pipe->CloseWrite();
  return false;
}

uint64_t ExtractModuleFile(HuaweiBackupHandler& handler, const FPath& moduleFile,
                           const FPath& outputFolder, const FString& moduleName, bool skipProbes,
                           DecryptResult* decryptResult) {
  // Plaintext that must go through the disk goes into the output folder, never beside the
  // module file: the backup folder is only ever read.
  platform::TempFile temp;
  const bool haveTemp = temp.Create(outputFolder.Native());
  const FPath tempPath = haveTemp ? FPath::FromAnsi(temp.Path().string()) : FPath();

  platform::RingPipe pipe(kPipeSize);
  std::future<uint64_t> reader;
  if (!pipe.WriteOpen()) {
    DiagPrintf("create io pipe err.\n");
  } else {
    try {
      reader = std::async(std::launch::async, [&handler, &pipe, &moduleName, &outputFolder] {
        return ArchiveExtractor::ReadFromPipe(handler, pipe, moduleName, outputFolder);
      });
    } catch (const std::system_error&) {
      // No thread for the reader: nothing may be written into a pipe nobody drains.
      pipe.CloseRead();
    }
  }
  const bool streamed = reader.valid();

  DecryptResult result;
  {
    WriteEndCloser closer(pipe);
    ChunkSink sink;
    if (streamed) sink = PipeWriter{&pipe};
    result =
        DecryptModuleFile(handler, moduleFile, tempPath, moduleName, skipProbes, std::move(sink));
  }
  const uint64_t readerCount = streamed ? reader.get() : 0;
  if (decryptResult != nullptr) *decryptResult = result;

  if (result == DecryptResult::kFailed) return 0;
  const ContainerKind kind = handler.m_containerKind;
  if (result == DecryptResult::kDecrypted && kind == ContainerKind::kStream && streamed) {
    return readerCount;
  }

  FPath data;
  if (result == DecryptResult::kNotEncrypted && kind != ContainerKind::kSqlite) {
    data = moduleFile;  // an archive stored in plain is read where it lies
  } else {
    if (!haveTemp) return 0;
    // SQLite writes -wal and -shm files beside a WAL database even when it only reads it, so a
    // database stored in plain is read from a copy.
    if (result == DecryptResult::kNotEncrypted && !temp.FillFrom(moduleFile.Native())) return 0;
    // SQLite opens a database by its name only.
    if (kind == ContainerKind::kSqlite && !temp.Link()) return 0;
    data = FPath::FromAnsi(temp.Path().string());
  }
  return handler.ExtractDecryptedFile(data, outputFolder, moduleName);
}

uint64_t ExtractClassicModule(HuaweiBackupHandler& handler, const FPath& modulePath,
                              const FPath& outputFolder, const FString& moduleName, bool isFolder) {
  // Only consecutive entries of this module's own files are joined, never an entry of this run
  // with the file an earlier run ended on.
  handler.m_archiveExtractor->BeginModule();
  const FPath moduleFolder = ModuleFolder(outputFolder, moduleName);
  if (!isFolder) return ExtractModuleFile(handler, modulePath, moduleFolder, moduleName, false);

  uint64_t written = 0;
  bool skipProbes = false;
  for (const PartFile& part : SortedParts(modulePath)) {
    const std::string extension = Extension(part.name);
    if (extension == "txt") continue;
    // Tar parts unpack straight into the output folder, anything else under the module's name.
    const FPath& target = extension == "tar" ? outputFolder : moduleFolder;
    DecryptResult result = DecryptResult::kFailed;
    written += ExtractModuleFile(handler, part.path, target, moduleName, skipProbes, &result);
    // Probes are skipped only once a part has proved the module's key; a part stored in plain,
    // or one that failed, leaves the next part to prove it.
    if (result == DecryptResult::kDecrypted) skipProbes = true;
  }
  return written;
}

FPath FirstModuleFile(const FPath& modulePath, bool isFolder) {
  if (!isFolder) return modulePath;
  for (const PartFile& part : SortedParts(modulePath)) {
    if (Extension(part.name) != "txt") return part.path;
  }
  return FPath();
}
