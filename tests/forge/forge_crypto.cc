/*
 * Encrypts buffers and files through OpenSSL's EVP interface, with the encoding, digest and
 * pattern helpers that go with it. Buffers and files take the same path: NewEncryptContext checks
 * key and IV, Update appends ciphertext, and Final ends the stream and adds the GCM tag. The
 * buffer functions abort the process on failure, while the file functions return false. A failure
 * in EncryptedFileWriter lasts: later Write and Finish calls return false too. Write must not
 * follow Finish, which gives up the file.
 */
#include "forge/forge_crypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace forge {
namespace {

constexpr size_t kTagLength = 16;
// 1 MiB per step bounds the memory used and keeps each length within the int that
// EVP_EncryptUpdate takes.
constexpr size_t kChunk = 1 << 20;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "forge: %s\n", what);
  std::abort();
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

const EVP_CIPHER* GcmFor(size_t keyLength) {
  switch (keyLength) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

// An encryption context, or null when OpenSSL refuses the key or IV.
CipherCtx NewEncryptContext(FileCipher cipher, std::string_view key, std::string_view iv) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  if (cipher == FileCipher::Gcm) {
    const EVP_CIPHER* evp = GcmFor(key.size());
    if (evp == nullptr || iv.empty()) return nullptr;
    // The cipher is set first without key or IV because the IV length must be known before the IV
    // is read. GCM otherwise assumes 12 bytes and would use only part of a 16-byte IV.
    if (EVP_EncryptInit_ex(ctx.get(), evp, nullptr, nullptr, nullptr) != 1) return nullptr;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                            nullptr) != 1) {
      return nullptr;
    }
    if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(iv)) != 1) {
      return nullptr;
    }
  } else {
    // AES-256-CTR for module files, AES-128-CTR for listed media files.
    const EVP_CIPHER* evp = key.size() == 32   ? EVP_aes_256_ctr()
                            : key.size() == 16 ? EVP_aes_128_ctr()
                                               : nullptr;
    // OpenSSL is given no IV length here and reads a full 16-byte counter block, so a shorter IV
    // has to be refused first.
    if (evp == nullptr || iv.size() != 16) return nullptr;
    if (EVP_EncryptInit_ex(ctx.get(), evp, nullptr, Bytes(key), Bytes(iv)) != 1) {
      return nullptr;
    }
  }
  return ctx;
}

bool Update(EVP_CIPHER_CTX* ctx, std::string_view plain, std::string* out) {
  const size_t at = out->size();
  // Makes spare room after the existing contents; once m is known, the string is cut back to what
  // was really written.
  out->resize(at + plain.size() + 32);
  int m = 0;
  if (EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out->data()) + at, &m,
                        Bytes(plain), static_cast<int>(plain.size())) != 1) {
    return false;
  }
  out->resize(at + static_cast<size_t>(m));
  return true;
}

// Finishes the cipher; for GCM appends the tag.
bool Final(EVP_CIPHER_CTX* ctx, FileCipher cipher, std::string* out) {
  unsigned char tail[32];
  int m = 0;
  // Both modes work as stream ciphers, so no bytes are left over here, but GCM's tag can be
  // fetched only after this call.
  if (EVP_EncryptFinal_ex(ctx, tail, &m) != 1) return false;
  out->append(reinterpret_cast<char*>(tail), static_cast<size_t>(m));
  if (cipher == FileCipher::Gcm) {
    unsigned char tag[kTagLength];
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLength, tag) != 1) return false;
    out->append(reinterpret_cast<char*>(tag), kTagLength);
  }
  return true;
}

// Mixes x so that neighbouring inputs give unrelated outputs. Unsigned overflow wraps by
// definition, so the result is the same on every platform.
uint64_t SplitMix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes must be unsigned: a negative char shifted right would index before the digit table.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    std::abort();
  }
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string Base64Encode(std::string_view bytes) {
  // The extra byte takes the NUL that EVP_EncodeBlock writes but does not count: one input byte
  // needs 5 bytes here and is cut to 4 below.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), Bytes(bytes),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  // Holds the first digit of a pair, or -1 between pairs. So "4f 0A" gives two bytes, while "4 f"
  // and "4f0" abort.
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (high >= 0) Die("whitespace inside a hex digit pair");
      continue;
    }
    const int d = HexDigit(c);
    if (d < 0) Die("not a hex digit");
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<char>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) Die("odd number of hex digits");
  return out;
}

std::string GcmEncrypt(std::string_view key, std::string_view iv, std::string_view plain,
                       std::string_view aad) {
  CipherCtx ctx = NewEncryptContext(FileCipher::Gcm, key, iv);
  if (!ctx) Die("GCM refused the key or IV");
  int m = 0;
  // Additional data has to go in before the plaintext. The null output pointer marks it as
  // authenticated only, so it adds nothing to the ciphertext.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &m, Bytes(aad),
                                        static_cast<int>(aad.size())) != 1) {
    Die("GCM refused the additional data");
  }
  std::string out;
  if (!Update(ctx.get(), plain, &out) || !Final(ctx.get(), FileCipher::Gcm, &out)) {
    Die("GCM encryption failed");
  }
  return out;
}

std::string CtrEncrypt(std::string_view key, std::string_view iv, std::string_view plain) {
  CipherCtx ctx = NewEncryptContext(FileCipher::Ctr, key, iv);
  if (!ctx) Die("CTR needs a 32- or 16-byte key and a 16-byte IV");
  std::string out;
  if (!Update(ctx.get(), plain, &out) || !Final(ctx.get(), FileCipher::Ctr, &out)) {
    Die("CTR encryption failed");
  }
  return out;
}

std::string Encrypt(FileCipher cipher, std::string_view key, std::string_view iv,
                    std::string_view plain) {
  return cipher == FileCipher::Gcm ? GcmEncrypt(key, iv, plain) : CtrEncrypt(key, iv, plain);
}

// Owns the cipher context and the open file. The destructor closes a file that Finish never
// reached; a GCM file left that way has no tag.
struct EncryptedFileWriter::State {
  FileCipher cipher;
  CipherCtx ctx;
  FILE* file = nullptr;
  bool failed = false;
  std::string buffer;

  ~State() {
    if (file != nullptr) std::fclose(file);
  }
  // Empties the buffer even when the write fails, and also answers false for a failure recorded
  // earlier.
  bool Flush() {
    if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
      failed = true;
    }
    buffer.clear();
    return !failed;
  }
};

EncryptedFileWriter::EncryptedFileWriter(FileCipher cipher, std::string_view key,
                                         std::string_view iv, const std::filesystem::path& path)
    : m_state(std::make_unique<State>()) {
  m_state->cipher = cipher;
  m_state->ctx = NewEncryptContext(cipher, key, iv);
  // The file is opened only once key and IV are accepted, so a refused key does not truncate an
  // existing file.
  if (m_state->ctx) m_state->file = std::fopen(path.c_str(), "wb");
  m_state->failed = !m_state->ctx || m_state->file == nullptr;
}

// Defined here because unique_ptr can delete State only where the type is complete.
EncryptedFileWriter::~EncryptedFileWriter() = default;

bool EncryptedFileWriter::ok() const { return !m_state->failed; }

bool EncryptedFileWriter::Write(std::string_view plain) {
  if (m_state->failed) return false;
  while (!plain.empty()) {
    // The context carries its counter from slice to slice, so the cuts do not change the
    // ciphertext: 2.5 MiB goes through as 1, 1 and 0.5.
    const std::string_view slice = plain.substr(0, kChunk);
    if (!Update(m_state->ctx.get(), slice, &m_state->buffer)) m_state->failed = true;
    if (!m_state->Flush()) return false;
    plain.remove_prefix(slice.size());
  }
  return true;
}

bool EncryptedFileWriter::WritePattern(uint64_t count, uint64_t seed) {
  for (uint64_t at = 0; at < count && ok();) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count - at, kChunk));
    // Passing the running offset makes the pattern continue across chunks instead of starting
    // again.
    if (!Write(PatternBytes(seed, at, n))) return false;
    at += n;
  }
  return ok();
}

bool EncryptedFileWriter::Finish() {
  if (m_state->failed || m_state->file == nullptr) return false;
  if (!Final(m_state->ctx.get(), m_state->cipher, &m_state->buffer)) m_state->failed = true;
  m_state->Flush();
  // Buffered bytes may reach the disk only now, so a failed close counts as a failed write.
  // Clearing the pointer keeps the destructor from closing the file twice.
  if (std::fclose(m_state->file) != 0) m_state->failed = true;
  m_state->file = nullptr;
  return !m_state->failed;
}

std::string PatternBytes(uint64_t seed, uint64_t offset, size_t count) {
  std::string out(count, '\0');
  for (size_t i = 0; i < count; ++i) {
    const uint64_t pos = offset + i;
    // Each mixed word supplies eight bytes, lowest first: position 10 is word 1 shifted by 16
    // bits. A byte depends only on seed and absolute position, so any range can be computed alone.
    out[i] = static_cast<char>(SplitMix64(seed * 0x100000001B3ull + pos / 8) >> (8 * (pos % 8)));
  }
  return out;
}

bool WriteEncryptedFile(FileCipher cipher, std::string_view key, std::string_view iv,
                        std::string_view plain, const std::filesystem::path& path) {
  EncryptedFileWriter writer(cipher, key, iv, path);
  return writer.Write(plain) && writer.Finish();
}

bool EncryptFile(FileCipher cipher, std::string_view key, std::string_view iv,
                 const std::filesystem::path& plainPath, const std::filesystem::path& path) {
  FILE* in = std::fopen(plainPath.c_str(), "rb");
  if (in == nullptr) return false;
  EncryptedFileWriter writer(cipher, key, iv, path);
  std::vector<char> buf(kChunk);
  bool good = writer.ok();
  while (good) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), in);
    if (n == 0) break;
    good = writer.Write(std::string_view(buf.data(), n));
  }
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
  good = good && !std::ferror(in);
  std::fclose(in);
  // Finish stands first so that it runs after a read error too; the result is still false then.
  return writer.Finish() && good;
}

}  // namespace forge
