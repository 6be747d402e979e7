// The AES decryption routines over OpenSSL EVP: whole buffers with AES-GCM or AES-256-CTR, and
// whole files (module files, and media files in AES-128-CTR) streamed into a chunk sink or an
// output file.
//
// GcmDecryptBuffer uses GCM as a stream cipher (no tag compared), so a wrong key is not noticed
// there; callers judge the plaintext. Streamed GCM files are authenticated against the tag at
// their end while they are decrypted. Inputs that would make OpenSSL read past the given bytes
// (a key too short for the cipher, a CTR IV that is not 16 bytes) are refused.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/fpath.h"
#include "base/fstring.h"
#include "crypto/chunk_sink.h"
#include "base/file_check.h"

enum class CipherId { Aes128Gcm, Aes192Gcm, Aes256Gcm, Aes256Ctr, Aes128Ctr };

// True for the three GCM ciphers, which the streaming routines treat alike.
bool IsGcmCipher(CipherId cipher);
// The key length the cipher takes: 16, 24 or 32 bytes.
size_t CipherKeyLength(CipherId cipher);

// Chunk sizes of the streaming routines; both buffers are allocated once per call.
inline constexpr size_t kCipherInputBufferSize = 4194304;   // 4 MiB
inline constexpr size_t kCipherOutputBufferSize = 4194336;  // 4 MiB + 32
// The GCM tag at the end of every GCM-encrypted file.
inline constexpr size_t kGcmTagLength = 16;

// AES-GCM over the whole buffer, the key size (16, 24, 32 bytes) choosing AES-128/192/256. Any
// IV length OpenSSL accepts; 12 bytes is the default, other lengths are set explicitly. The
// result is as long as the data (tag bytes in it are decrypted like the rest); empty when the
// data is empty, the key length fits no GCM cipher, or OpenSSL refuses the IV.
FString GcmDecryptBuffer(std::string_view key, std::string_view iv, std::string_view data);

// AES-GCM over a buffer that ends in its 16-byte tag, with no additional authenticated data.
// *plain receives the decryption of the bytes before the tag whether or not the tag matches;
// the answer is whether it does. False with *plain empty when the buffer is shorter than a tag,
// the key length fits no GCM cipher, or OpenSSL refuses the IV.
bool GcmDecryptAuthenticated(std::string_view key, std::string_view iv, std::string_view sealed,
                             FString* plain);

// AES-256-CTR over the whole buffer with the IV as the initial counter block. Empty unless the
// key is 32 bytes and the IV 16.
FString CtrDecryptBuffer(std::string_view key, std::string_view iv, std::string_view data);

// Decrypts the whole file in chunks of at most 4 MiB into the sink, then calls the sink once
// with (nullptr, 0). For a GCM cipher the last 16 bytes are the tag: they are not delivered, and
// everything before them is authenticated against it (no additional authenticated data); a file
// shorter than that delivers nothing but the end mark and is damaged. A sink answering false
// stops the delivery (the end mark still follows); the rest of a GCM file is then still read
// and authenticated, so that its check says whether the file is sound.
// *check (when given) says what the tag showed: verified, damaged, or unchecked for CTR and for
// a stream that failed before its end.
// False, with the sink never called, when the key or IV does not fit the cipher, the input is
// no regular file (a FIFO is never opened) or cannot be read, or OpenSSL refuses the setup.
// Once delivery has begun, a read error or a cipher failure ends it: the end mark is sent and
// the answer is false. A file that turns out shorter than it measured ends quietly (true); a
// GCM file is then damaged.
bool DecryptFileToSink(CipherId cipher, std::string_view key, std::string_view iv,
                       const FPath& input, ChunkSink sink, FileCheck* check = nullptr);

// A GCM file read through for its tag only, its plaintext thrown away: what DecryptFileToSink
// would say of it in *check, without delivering anything. False, with the check unchecked,
// under DecryptFileToSink's conditions for false (a cipher that is no GCM one included).
bool GcmFileCheck(CipherId cipher, std::string_view key, std::string_view iv, const FPath& input,
                  FileCheck* check = nullptr);

// The same into an output file, created or truncated. False under the conditions above, when
// the output cannot be created, or when writing or closing it fails.
bool DecryptFileToFile(CipherId cipher, std::string_view key, std::string_view iv,
                       const FPath& input, const FPath& output, FileCheck* check = nullptr);
