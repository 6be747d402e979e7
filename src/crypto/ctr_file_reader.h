// CtrFileReader: the plaintext of a file encrypted with AES-CTR over its whole length (no tag),
// pulled chunk by chunk into the caller's buffer and decrypted there in place. A caller that
// keeps its buffers from file to file decrypts any number of files without allocating or
// copying: on a VM guest that hands free pages back to its host, every fresh page is a costly
// fault, and many files of a few MiB each would otherwise fault in new buffers for every file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/fpath.h"
#include "crypto/ciphers.h"

class CtrFileReader {
 public:
  CtrFileReader();
  ~CtrFileReader();
  CtrFileReader(const CtrFileReader&) = delete;
  CtrFileReader& operator=(const CtrFileReader&) = delete;

  // Opens `input` as every reader of backup data does (platform::OpenForReading: a regular file
  // only, a FIFO never waited for) and sets up the cipher with the IV as the initial counter
  // block. False when the cipher is no CTR cipher, the key or IV does not fit it, the input is
  // no regular file or cannot be opened, or OpenSSL refuses the setup. A reader opens once.
  bool Open(CipherId cipher, std::string_view key, std::string_view iv, const FPath& input);

  // Reads up to `count` bytes and decrypts them in place in `data`: answers how many (fewer
  // only at the end of the file), 0 at its end, -1 when reading or the cipher fails. The file is
  // read as far as it measured when opened; one that turns out shorter ends there, quietly.
  int64_t Read(char* data, size_t count);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};
