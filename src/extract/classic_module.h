// A classic module (one encrypted file, or a folder of part files) decrypted straight into the
// archive reader and written out under an output folder.
#pragma once

#include <cstdint>
#include <vector>

#include "base/fpath.h"
#include "base/fstring.h"
#include "core/huawei_backup_handler.h"
#include "crypto/file_decryptor.h"

namespace platform {
class RingPipe;
}

// Answers the number of files written. `isFolder` says whether `modulePath` is a folder of parts.
uint64_t ExtractClassicModule(HuaweiBackupHandler& handler, const FPath& modulePath,
                              const FPath& outputFolder, const FString& moduleName, bool isFolder);

// The stored files of a module in the order they are extracted: the module file, or the parts
// of a parts folder (without its .txt files).
std::vector<FPath> ModuleStoredFiles(const FPath& modulePath, bool isFolder);

// The file a module's key is first tried on: the module file itself, or the first part of a
// parts folder in the order they are extracted. Empty when the folder holds no part.
FPath FirstModuleFile(const FPath& modulePath, bool isFolder);

// One module file; `skipProbes` is false for the first file of a module. Answers the files
// written; `decryptResult`, when given, receives what DecryptModuleFile answered for the file.
uint64_t ExtractModuleFile(HuaweiBackupHandler& handler, const FPath& moduleFile,
                           const FPath& outputFolder, const FString& moduleName, bool skipProbes,
                           DecryptResult* decryptResult = nullptr);

// The chunk sink of a decryption that feeds the archive reader: writes each chunk into the pipe
// whole. On a failed write (the reader gave up and closed its end) it closes the write end and
// answers false, which stops the decryption. The end-of-data mark (null data) is answered true
// and left alone: the pipe is closed by whoever made it.
struct PipeWriter {
  platform::RingPipe* pipe = nullptr;
  bool operator()(const char* data, int32_t count) const;
};
