#include "crypto/file_stream_decryptor.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "crypto/evp_cipher.h"
#include "platform/backup_file.h"

namespace {

constexpr size_t kDefaultGcmIvLength = 12;
constexpr size_t kCtrIvLength = 16;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

EVP_CIPHER_CTX* Ctx(void* ctx) { return static_cast<EVP_CIPHER_CTX*>(ctx); }

// Reads until `count` bytes or the end of the file; -1 on a read error.
ssize_t ReadFully(int fd, char* data, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, data + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

FileStreamDecryptor::~FileStreamDecryptor() {
  CloseFile();
  EVP_CIPHER_CTX_free(Ctx(m_ctx));  // cleanses the key schedule
}

bool FileStreamDecryptor::SetKey(CipherId cipher, std::string_view key, std::string_view iv) {
  EVP_CIPHER_CTX_free(Ctx(m_ctx));
  m_ctx = nullptr;
  m_gcm = IsGcmCipher(cipher);
  if (key.size() != CipherKeyLength(cipher)) return false;
  if (m_gcm ? iv.empty() || iv.size() > INT_MAX : iv.size() != kCtrIvLength) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  bool ok = EVP_DecryptInit_ex(ctx, EvpCipher(cipher), nullptr, nullptr, nullptr) == 1;
  if (ok && m_gcm && iv.size() != kDefaultGcmIvLength) {
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) ==
         1;
  }
  ok = ok && EVP_DecryptInit_ex(ctx, nullptr, nullptr, Bytes(key), nullptr) == 1;
  if (!ok) {
    EVP_CIPHER_CTX_free(ctx);
    ERR_clear_error();
    return false;
  }
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  m_ctx = ctx;
  m_iv.assign(iv);
  return true;
}

void FileStreamDecryptor::CloseFile() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool FileStreamDecryptor::Open(const FPath& input, platform::BackupFolderReader* reader) {
  CloseFile();
  m_failed = true;
  if (m_ctx == nullptr || input.empty()) return false;
  // Opened without waiting, and only a regular file (whose reads O_NONBLOCK leaves as they
  // are).
  int64_t measured = 0;
  const int fd = reader != nullptr ? reader->Open(input.Native(), &measured)
                                   : platform::OpenForReading(input.Native());
  if (fd < 0) return false;
  struct stat st;
  if (reader == nullptr && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return false;
  }
  if (reader == nullptr) measured = static_cast<int64_t>(st.st_size);
  // The key stays; only the IV starts the cipher (and a GCM tag) afresh.
  if (EVP_DecryptInit_ex(Ctx(m_ctx), nullptr, nullptr, nullptr, Bytes(m_iv)) != 1) {
    ERR_clear_error();
    ::close(fd);
    return false;
  }
  m_fd = fd;
  const uint64_t size = static_cast<uint64_t>(measured);
  const uint64_t tag = m_gcm ? kGcmTagLength : 0;
  m_size = size;
  m_tooShort = size < tag;
  m_remaining = size > tag ? size - tag : 0;
  m_tagRead = 0;
  m_cutShort = false;
  m_failed = false;
  return true;
}

int64_t FileStreamDecryptor::Read(char* data, size_t count) {
  if (m_fd < 0 || m_failed) return -1;
  const size_t room = count;
  count = static_cast<size_t>(std::min<uint64_t>({count, m_remaining, uint64_t{INT_MAX}}));
  if (count == 0) return 0;
  // The last ciphertext and the tag behind it in one read, when they fit.
  const size_t tag = m_gcm && !m_tooShort && count == m_remaining && room - count >= kGcmTagLength
                         ? kGcmTagLength
                         : 0;
  ssize_t got = ReadFully(m_fd, data, count + tag);
  if (got < 0) {
    m_failed = true;
    CloseFile();
    return -1;
  }
  if (static_cast<size_t>(got) > count) {
    m_tagRead = static_cast<size_t>(got) - count;
    std::copy(data + count, data + got, m_tag);
    got = static_cast<ssize_t>(count);
  }
  if (static_cast<size_t>(got) < count) {
    m_cutShort = true;  // shorter than it measured: it ends here
    m_remaining = 0;
  } else {
    m_remaining -= static_cast<uint64_t>(got);
  }
  if (got == 0) return 0;
  // Both ciphers give one byte out for every byte in, in place (EVP allows in == out).
  unsigned char* bytes = reinterpret_cast<unsigned char*>(data);
  int produced = 0;
  if (EVP_DecryptUpdate(Ctx(m_ctx), bytes, &produced, bytes, static_cast<int>(got)) != 1 ||
      produced != got) {
    ERR_clear_error();
    m_failed = true;
    CloseFile();
    return -1;
  }
  return got;
}

bool FileStreamDecryptor::Finish(FileCheck* check) {
  *check = FileCheck::kUnchecked;
  if (m_fd < 0 || m_failed) return false;
  unsigned char out[32];
  int produced = 0;
  bool ok = true;
  if (m_gcm) {
    // The tag, or what of it was not read with the last ciphertext.
    const size_t missing = kGcmTagLength - m_tagRead;
    bool matches = !m_tooShort && !m_cutShort &&
                   (missing == 0 ||
                    ReadFully(m_fd, reinterpret_cast<char*>(m_tag + m_tagRead), missing) ==
                        static_cast<ssize_t>(missing)) &&
                   EVP_CIPHER_CTX_ctrl(Ctx(m_ctx), EVP_CTRL_GCM_SET_TAG,
                                       static_cast<int>(kGcmTagLength), m_tag) == 1;
    matches = matches && EVP_DecryptFinal_ex(Ctx(m_ctx), out, &produced) == 1;
    ERR_clear_error();
    *check = matches ? FileCheck::kVerified : FileCheck::kDamaged;
  } else {
    ok = EVP_DecryptFinal_ex(Ctx(m_ctx), out, &produced) == 1;
    if (!ok) ERR_clear_error();
  }
  CloseFile();
  return ok;
}
