#include "crypto/cipher_range.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "platform/backup_file.h"

namespace {

constexpr size_t kBlock = 16;

// The AES of a key length, in the mode asked for.
const EVP_CIPHER* Aes(size_t keyLength, bool ecb) {
  switch (keyLength) {
    case 16: return ecb ? EVP_aes_128_ecb() : EVP_aes_128_ctr();
    case 24: return ecb ? EVP_aes_192_ecb() : EVP_aes_192_ctr();
    case 32: return ecb ? EVP_aes_256_ecb() : EVP_aes_256_ctr();
    default: return nullptr;
  }
}

const EVP_CIPHER* Gcm(size_t keyLength) {
  switch (keyLength) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

uint32_t Low32(const unsigned char* block) {
  return (uint32_t{block[12]} << 24) | (uint32_t{block[13]} << 16) | (uint32_t{block[14]} << 8) |
         uint32_t{block[15]};
}

}  // namespace

std::string GcmFirstCounter(CipherId cipher, std::string_view key, std::string_view iv) {
  if (!IsGcmCipher(cipher) || key.size() != CipherKeyLength(cipher) || iv.empty() ||
      iv.size() > INT_MAX) {
    return {};
  }
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  // The first keystream block is AES(inc32(J0)): GCM's encryption of a zero block yields it,
  // and AES's inverse turns it back into the counter block.
  Ctx gcm(EVP_CIPHER_CTX_new());
  unsigned char zero[kBlock] = {};
  unsigned char stream[kBlock];
  int n = 0;
  if (!gcm || EVP_EncryptInit_ex(gcm.get(), Gcm(key.size()), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(gcm.get(), nullptr, nullptr, k,
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
      EVP_EncryptUpdate(gcm.get(), stream, &n, zero, kBlock) != 1 || n != kBlock) {
    return {};
  }
  Ctx ecb(EVP_CIPHER_CTX_new());
  unsigned char counter[2 * kBlock];
  if (!ecb || EVP_DecryptInit_ex(ecb.get(), Aes(key.size(), true), nullptr, k, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ecb.get(), 0) != 1 ||
      EVP_DecryptUpdate(ecb.get(), counter, &n, stream, kBlock) != 1 || n != kBlock) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(counter), kBlock);
}

struct CipherRangeReader::State {
  ~State() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  Ctx ctx;
  bool gcm = false;
  unsigned char first[kBlock] = {};  // the counter block of plaintext byte 0
  uint64_t plainSize = 0;

  // The counter block of plaintext block `index`.
  void CounterAt(uint64_t index, unsigned char* out) const {
    std::memcpy(out, first, kBlock);
    if (gcm) {
      const uint32_t low = Low32(first) + static_cast<uint32_t>(index);
      for (int i = 0; i < 4; ++i) out[15 - i] = static_cast<unsigned char>(low >> (8 * i));
      return;
    }
    unsigned carry = 0;
    for (int i = 15; i >= 0; --i) {
      const unsigned add = i >= 8 ? static_cast<unsigned>((index >> (8 * (15 - i))) & 0xFF) : 0;
      const unsigned sum = out[i] + add + carry;
      out[i] = static_cast<unsigned char>(sum);
      carry = sum >> 8;
    }
  }
};

CipherRangeReader::CipherRangeReader() = default;
CipherRangeReader::~CipherRangeReader() = default;

bool CipherRangeReader::Open(CipherId cipher, std::string_view key, std::string_view iv,
                             const FPath& input) {
  if (m_state || key.size() != CipherKeyLength(cipher) || input.empty()) return false;
  auto state = std::make_unique<State>();
  state->gcm = IsGcmCipher(cipher);
  if (state->gcm) {
    const std::string first = GcmFirstCounter(cipher, key, iv);
    if (first.size() != kBlock) return false;
    std::memcpy(state->first, first.data(), kBlock);
  } else {
    if (iv.size() != kBlock) return false;
    std::memcpy(state->first, iv.data(), kBlock);
  }
  int64_t stored = 0;
  state->fd = platform::OpenForReadingThrough(input.Native(), &stored);
  if (state->fd < 0) return false;
  const uint64_t size = static_cast<uint64_t>(stored);
  const uint64_t tag = state->gcm ? kGcmTagLength : 0;
  if (size < tag) return false;
  state->plainSize = size - tag;
  state->ctx.reset(EVP_CIPHER_CTX_new());
  if (!state->ctx || EVP_EncryptInit_ex(state->ctx.get(), Aes(key.size(), false), nullptr,
                                        reinterpret_cast<const unsigned char*>(key.data()),
                                        state->first) != 1) {
    return false;
  }
  m_state = std::move(state);
  return true;
}

uint64_t CipherRangeReader::PlainSize() const { return m_state ? m_state->plainSize : 0; }

int64_t CipherRangeReader::ReadAt(uint64_t offset, char* data, size_t count) {
  if (!m_state) return -1;
  State& s = *m_state;
  if (offset >= s.plainSize) return 0;
  count = static_cast<size_t>(
      std::min<uint64_t>({count, s.plainSize - offset, static_cast<uint64_t>(INT_MAX)}));
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(s.fd, data + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;  // shorter than it measured
    got += static_cast<size_t>(n);
  }
  auto* bytes = reinterpret_cast<unsigned char*>(data);
  uint64_t index = offset / kBlock;
  size_t skip = static_cast<size_t>(offset % kBlock);
  for (size_t done = 0; done < got;) {
    unsigned char counter[kBlock];
    s.CounterAt(index, counter);
    size_t span = got - done;
    if (s.gcm) {
      // OpenSSL's CTR carries into the upper 96 bits; GCM's counter wraps within its low 32.
      const uint64_t blocksToWrap = (uint64_t{1} << 32) - Low32(counter);
      span = static_cast<size_t>(std::min<uint64_t>(span, blocksToWrap * kBlock - skip));
    }
    int n = 0;
    unsigned char unused[kBlock] = {};
    if (EVP_EncryptInit_ex(s.ctx.get(), nullptr, nullptr, nullptr, counter) != 1 ||
        (skip > 0 && EVP_EncryptUpdate(s.ctx.get(), unused, &n, unused,
                                       static_cast<int>(skip)) != 1) ||
        EVP_EncryptUpdate(s.ctx.get(), bytes + done, &n, bytes + done,
                          static_cast<int>(span)) != 1 ||
        static_cast<size_t>(n) != span) {
      return -1;
    }
    index += (skip + span) / kBlock;
    skip = 0;
    done += span;
  }
  return static_cast<int64_t>(got);
}
