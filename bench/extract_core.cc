// Extracts one module of a backup with the core alone (no front end, no progress meter), for
// profiling the extraction path under perf or callgrind and for timing it in isolation:
//
//   extract_core BACKUP_DIR MODULE OUTPUT_DIR PASSWORD_FILE
//
// Prints the files written, the wall time and the PBKDF2 runs. Exit 1 when nothing was written.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/codepage.h"
#include "base/fpath.h"
#include "core/huawei_backup_handler.h"
#include "core/module_locator.h"
#include "crypto/key_derivation.h"
#include "extract/classic_module.h"
#include "extract/next_module.h"
#include "platform/file_system.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s BACKUP_DIR MODULE OUTPUT_DIR PASSWORD_FILE\n", argv[0]);
    return 2;
  }
  InitProcessLocale();
  std::ifstream passwordFile(argv[4]);
  std::string password;
  std::getline(passwordFile, password);

  HuaweiBackupHandler handler(FPath::FromAnsi(argv[1]));
  if (!handler.LoadDescriptor()) {
    std::fprintf(stderr, "no descriptor in %s\n", argv[1]);
    return 1;
  }
  handler.m_password = password;
  const FString module(argv[2]);
  const FPath output = FPath::FromAnsi(argv[3]);
  platform::CreateDirectories(output.Native());

  const auto start = std::chrono::steady_clock::now();
  uint64_t written = 0;
  if (handler.m_generation == BackupGeneration::kNext) {
    written = ExtractNextModule(handler, module, output);
  } else {
    bool isFolder = false;
    const FPath data = LocateModule(handler, module, false, &isFolder);
    if (!data.empty()) {
      FPath folder = output;
      folder.Append(module);
      written = ExtractClassicModule(handler, data, folder, module, isFolder);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("files %llu  seconds %.3f  pbkdf2 %llu\n", static_cast<unsigned long long>(written),
              seconds, static_cast<unsigned long long>(Pbkdf2RunCount()));
  return written > 0 ? 0 : 1;
}
