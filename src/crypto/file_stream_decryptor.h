// FileStreamDecryptor: many files encrypted under one key and IV (the files of a HarmonyOS NEXT
// module), decrypted one after another into the caller's buffer, in place. The key is set up
// once; each file restarts the cipher at the IV. It reads and judges a file as
// DecryptFileToSink does: a regular file opened as every reader of backup data opens one, a GCM
// file's last 16 bytes its tag, a file shorter than it measured ending quietly (a GCM file is
// then damaged). A caller that keeps its buffer decrypts any number of files without allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/file_check.h"
#include "base/fpath.h"
#include "crypto/ciphers.h"
#include "platform/backup_file.h"

class FileStreamDecryptor {
 public:
  FileStreamDecryptor() = default;
  ~FileStreamDecryptor();
  FileStreamDecryptor(const FileStreamDecryptor&) = delete;
  FileStreamDecryptor& operator=(const FileStreamDecryptor&) = delete;

  // The cipher with its key and the IV every file starts at. False when they do not fit the
  // cipher (DecryptFileToSink's rules) or OpenSSL refuses them; nothing can be opened then.
  bool SetKey(CipherId cipher, std::string_view key, std::string_view iv);
  // Whether the cipher set up is a GCM one (its files end in a tag).
  bool Gcm() const { return m_gcm; }

  // Starts on the next file (the one before is closed): opened through
  // platform::OpenForReading (through `reader` when given), a regular file only, and the cipher
  // restarted at the IV. False when it cannot be opened or the cipher refuses to restart.
  bool Open(const FPath& input, platform::BackupFolderReader* reader = nullptr);
  // The size of the file opened, as it measured then.
  uint64_t Size() const { return m_size; }
  // Reads up to `count` ciphertext bytes and decrypts them in place in `data`: answers how
  // many, 0 at the end of the ciphertext (the tag of a GCM file is not delivered), -1 when
  // reading or the cipher fails (the file is then done with). When the rest of a GCM file fits
  // in `count`, its tag is read with it (kept aside; `data` must hold `count` bytes).
  int64_t Read(char* data, size_t count);
  // After Read answered 0: a GCM file's tag read and compared (`check` verified, or damaged for
  // a wrong or missing tag, a file shorter than its tag or cut short), the end of a CTR file
  // (unchecked). False when the cipher fails at the end (CTR only). The file is closed.
  bool Finish(FileCheck* check);

 private:
  void CloseFile();

  void* m_ctx = nullptr;  // EVP_CIPHER_CTX
  bool m_gcm = false;
  std::string m_iv;
  int m_fd = -1;
  uint64_t m_size = 0;
  uint64_t m_remaining = 0;  // ciphertext bytes still to read, the tag not counted
  unsigned char m_tag[kGcmTagLength] = {};
  size_t m_tagRead = 0;      // bytes of the tag read with the last ciphertext
  bool m_tooShort = false;   // a GCM file shorter than its tag
  bool m_cutShort = false;   // the file ended before it measured
  bool m_failed = false;
};
