#include "crypto/ctr_file_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/backup_file.h"

namespace {

constexpr size_t kCounterBlockLength = 16;

const EVP_CIPHER* CtrCipher(CipherId cipher) {
  switch (cipher) {
    case CipherId::Aes128Ctr: return EVP_aes_128_ctr();
    case CipherId::Aes256Ctr: return EVP_aes_256_ctr();
    default: return nullptr;
  }
}

}  // namespace

struct CtrFileReader::State {
  ~State() {
    if (fd >= 0) ::close(fd);
    EVP_CIPHER_CTX_free(ctx);
  }
  int fd = -1;
  EVP_CIPHER_CTX* ctx = nullptr;
  uint64_t remaining = 0;
  bool failed = false;
};

CtrFileReader::CtrFileReader() = default;
CtrFileReader::~CtrFileReader() = default;

bool CtrFileReader::Open(CipherId cipher, std::string_view key, std::string_view iv,
                         const FPath& input) {
  const EVP_CIPHER* evp = CtrCipher(cipher);
  if (m_state || evp == nullptr || key.size() != CipherKeyLength(cipher) ||
      iv.size() != kCounterBlockLength || input.empty()) {
    return false;
  }
  auto state = std::make_unique<State>();
  int64_t size = 0;
  state->fd = platform::OpenForReadingThrough(input.Native(), &size);
  if (state->fd < 0) return false;
  state->remaining = static_cast<uint64_t>(size);
  state->ctx = EVP_CIPHER_CTX_new();
  if (state->ctx == nullptr ||
      EVP_DecryptInit_ex(state->ctx, evp, nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1) {
    return false;
  }
  m_state = std::move(state);
  return true;
}

int64_t CtrFileReader::Read(char* data, size_t count) {
  if (!m_state || m_state->failed) return -1;
  State& s = *m_state;
  count = std::min<uint64_t>({count, s.remaining, static_cast<uint64_t>(INT_MAX)});
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(s.fd, data + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      s.failed = true;
      return -1;
    }
    if (n == 0) {
      s.remaining = 0;  // shorter than it measured
      break;
    }
    got += static_cast<size_t>(n);
  }
  s.remaining -= std::min<uint64_t>(got, s.remaining);
  if (got == 0) return 0;
  // CTR is a stream cipher: every byte in gives one byte out, in place (EVP allows in == out).
  unsigned char* bytes = reinterpret_cast<unsigned char*>(data);
  int produced = 0;
  if (EVP_DecryptUpdate(s.ctx, bytes, &produced, bytes, static_cast<int>(got)) != 1 ||
      static_cast<size_t>(produced) != got) {
    s.failed = true;
    return -1;
  }
  return static_cast<int64_t>(got);
}
