// CipherRangeReader: the plaintext of an encrypted module file read at any offset, for the
// ciphers whose plaintext maps byte for byte onto the ciphertext. AES-CTR: the counter block of
// byte n is the IV plus n / 16 (a 128-bit big-endian sum). AES-GCM: the same keystream from
// inc32(J0), where only the low 32 bits of the counter count up and wrap on their own; the tag
// is not checked here (a sequential pass over the whole file does that), and the 16 tag bytes at
// the end are no plaintext. Each reader has its own descriptor and cipher context: one per
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/fpath.h"
#include "crypto/ciphers.h"

class CipherRangeReader {
 public:
  CipherRangeReader();
  ~CipherRangeReader();
  CipherRangeReader(const CipherRangeReader&) = delete;
  CipherRangeReader& operator=(const CipherRangeReader&) = delete;

  // Opens `input` as every reader of backup data does (platform::OpenForReading: a regular file
  // only, a FIFO never waited for). False when the key or IV does not fit the cipher (CTR takes
  // a 16-byte IV, GCM any length OpenSSL accepts), the input is no regular file, a GCM file is
  // shorter than its tag, or OpenSSL refuses the setup. A reader opens once.
  bool Open(CipherId cipher, std::string_view key, std::string_view iv, const FPath& input);

  // The plaintext's length: the file's size when it was opened, less a GCM tag.
  uint64_t PlainSize() const;

  // Reads up to `count` plaintext bytes from `offset` into `data`: answers how many (fewer only
  // at the end of the plaintext, or of a file that turned out shorter), -1 when reading or the
  // cipher fails.
  int64_t ReadAt(uint64_t offset, char* data, size_t count);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// The counter block a GCM keystream starts from for the first plaintext byte, inc32(J0), for
// this key and IV (derived from the IV through OpenSSL's own GCM); empty when the cipher refuses
// them.
std::string GcmFirstCounter(CipherId cipher, std::string_view key, std::string_view iv);
