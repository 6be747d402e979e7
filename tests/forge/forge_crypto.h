// The encrypting side of the backup formats, for writing test backups: hexadecimal and base64
// encoders, AES-GCM and AES-256-CTR encryption of buffers and of files (streamed), laid out as a
// phone writes module files (a GCM file ends in its 16-byte tag; a CTR file is all ciphertext).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace forge {

// Lower-case hexadecimal, two digits per byte.
std::string HexEncode(std::string_view bytes);
// SHA-256 of `bytes` (OpenSSL's one-shot digest), in lower-case hexadecimal.
std::string Sha256Hex(std::string_view bytes);
// Standard base64 with '=' padding, on one line.
std::string Base64Encode(std::string_view bytes);
// Strict decoder for hexadecimal typed into tests: whitespace between digit pairs is allowed,
// anything else (or an odd digit count) aborts the test program.
std::string Unhex(std::string_view hex);

// The module ciphers: AES-GCM (the key length, 16, 24 or 32, picks the AES size) and AES-CTR
// (16-byte initial counter block; a 32-byte key for module files, AES-256, or a 16-byte key for
// listed media files, AES-128).
enum class FileCipher { Gcm, Ctr };

// AES-GCM of the whole buffer; answers the ciphertext followed by the 16-byte tag. Any IV length
// OpenSSL accepts; `aad` is authenticated only (the backups carry none). Aborts on a key or IV
// OpenSSL refuses, since that is a fault in the test.
std::string GcmEncrypt(std::string_view key, std::string_view iv, std::string_view plain,
                       std::string_view aad = {});
// AES-CTR of the whole buffer (as long as the input); AES-256 or AES-128 by the key length.
std::string CtrEncrypt(std::string_view key, std::string_view iv, std::string_view plain);
// Either of the two, by cipher.
std::string Encrypt(FileCipher cipher, std::string_view key, std::string_view iv,
                    std::string_view plain);

// Streams plaintext into an encrypted file: Write any number of times, then Finish, which adds
// the tag for GCM and closes the file. Memory does not grow with the amount written.
class EncryptedFileWriter {
 public:
  EncryptedFileWriter(FileCipher cipher, std::string_view key, std::string_view iv,
                      const std::filesystem::path& path);
  ~EncryptedFileWriter();
  EncryptedFileWriter(const EncryptedFileWriter&) = delete;
  EncryptedFileWriter& operator=(const EncryptedFileWriter&) = delete;

  // False when the file could not be created or the cipher refused the key or IV.
  bool ok() const;
  bool Write(std::string_view plain);
  // `count` bytes of a repeating pseudo-random pattern from `seed`, for large files.
  bool WritePattern(uint64_t count, uint64_t seed);
  bool Finish();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// The pattern WritePattern writes, as plain bytes: `count` bytes from `offset` on.
std::string PatternBytes(uint64_t seed, uint64_t offset, size_t count);

// Whole buffer to an encrypted file.
bool WriteEncryptedFile(FileCipher cipher, std::string_view key, std::string_view iv,
                        std::string_view plain, const std::filesystem::path& path);
// A plain file streamed to an encrypted one.
bool EncryptFile(FileCipher cipher, std::string_view key, std::string_view iv,
                 const std::filesystem::path& plainPath, const std::filesystem::path& path);

}  // namespace forge
