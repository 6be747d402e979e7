#include "crypto/ciphers.h"
#include "crypto/evp_cipher.h"
#include "platform/backup_file.h"
#include "platform/output_folder.h"
#include "platform/process_secrets.h"
#include "platform/thread_name.h"

#include <fcntl.h>
#include <errno.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

const EVP_CIPHER* EvpCipher(CipherId cipher) {
  switch (cipher) {
    case CipherId::Aes128Gcm: return EVP_aes_128_gcm();
    case CipherId::Aes192Gcm: return EVP_aes_192_gcm();
    case CipherId::Aes256Gcm: return EVP_aes_256_gcm();
    case CipherId::Aes256Ctr: return EVP_aes_256_ctr();
    case CipherId::Aes128Ctr: return EVP_aes_128_ctr();
  }
  return nullptr;
}

namespace {

constexpr size_t kDefaultGcmIvLength = 12;
constexpr size_t kCtrIvLength = 16;
// EVP_DecryptUpdate counts in int; buffers beyond that go through in slices.
constexpr size_t kUpdateSlice = size_t{1} << 30;
// Output files are written in pieces of at most this much. A longer write makes the kernel back
// it with large page-cache folios, whose allocation costs far more than that of small ones
// (measured: a HarmonyOS NEXT module of 1 GiB in 20000 files wrote in twice the time with
// whole-chunk writes).
constexpr size_t kFileWritePiece = 256 * 1024;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileClose>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Whether OpenSSL can take this key and IV without reading past them: the key must be exactly
// the cipher's length; CTR reads a 16-byte counter block; a GCM IV is given its length.
bool KeyAndIvFit(CipherId cipher, std::string_view key, std::string_view iv) {
  if (key.size() != CipherKeyLength(cipher)) return false;
  if (IsGcmCipher(cipher)) return !iv.empty() && iv.size() <= INT_MAX;
  return iv.size() == kCtrIvLength;
}

// A decryption context ready for data, padding off; null when OpenSSL refuses any step (an IV
// length it does not support, for one).
CipherCtx NewDecryptContext(CipherId cipher, std::string_view key, std::string_view iv) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  if (IsGcmCipher(cipher)) {
    if (EVP_DecryptInit_ex(ctx.get(), EvpCipher(cipher), nullptr, nullptr, nullptr) != 1) {
      return nullptr;
    }
    if (iv.size() != kDefaultGcmIvLength &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                            nullptr) != 1) {
      return nullptr;
    }
    if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(iv)) != 1) {
      return nullptr;
    }
  } else if (EVP_DecryptInit_ex(ctx.get(), EvpCipher(cipher), nullptr, Bytes(key), Bytes(iv)) !=
             1) {
    return nullptr;
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}

// The finishing step. GCM without a tag always fails it and produces nothing, which is no
// error here (its queue entry is dropped); for CTR a failure is one.
bool Finish(EVP_CIPHER_CTX* ctx, bool gcm, unsigned char* out, int* produced) {
  *produced = 0;
  const int rc = EVP_DecryptFinal_ex(ctx, out, produced);
  if (gcm) {
    ERR_clear_error();
    return true;
  }
  return rc == 1;
}

FString DecryptBuffer(CipherId cipher, std::string_view key, std::string_view iv,
                      std::string_view data) {
  if (data.empty() || !KeyAndIvFit(cipher, key, iv)) return {};
  CipherCtx ctx = NewDecryptContext(cipher, key, iv);
  if (!ctx) return {};
  FString out(data.size() + 32, '\0');
  unsigned char* dst = reinterpret_cast<unsigned char*>(out.data());
  size_t produced = 0;
  for (size_t done = 0; done < data.size();) {
    const size_t slice = std::min(data.size() - done, kUpdateSlice);
    int m = 0;
    if (EVP_DecryptUpdate(ctx.get(), dst + produced, &m, Bytes(data) + done,
                          static_cast<int>(slice)) != 1) {
      return {};
    }
    produced += static_cast<size_t>(m);
    done += slice;
  }
  int m = 0;
  if (!Finish(ctx.get(), IsGcmCipher(cipher), dst + produced, &m)) return {};
  out.resize(produced + static_cast<size_t>(m));
  return out;
}

// A new file for the plaintext, never written through what had the name before (a link, a hard
// link to a file elsewhere), and below the run's output folder only through folders that are no
// links (platform::CreateOutputFile).
File CreateOutput(const FPath& path) {
  if (path.empty()) return nullptr;
  const int fd = platform::CreateOutputFile(path.Native());
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) ::close(fd);
  return File(f);
}

// Opens a regular file for reading; null for anything else. The open itself must not wait: a
// FIFO planted in a backup folder would block a plain open until some writer came along.
File OpenInput(const FPath& path) {
  if (path.empty()) return nullptr;
  const int fd = platform::OpenForReadingThrough(path.Native());
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) ::close(fd);
  return File(f);
}

// Size of an opened regular file; -1 for anything else (a folder opens too, but reads fail).
int64_t RegularFileSize(FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

enum class Delivery { kGoOn, kStop, kFailed };
enum class StreamEnd { kDone, kStopped, kFailed };

// Everything a streamed decryption needs before the first byte is read.
struct StreamSource {
  File in;
  CipherCtx ctx;
  bool gcm = false;
  int64_t remaining = 0;  // ciphertext bytes, the tag of a GCM file not counted
  bool tooShort = false;  // a GCM file shorter than its tag
};

bool OpenStream(CipherId cipher, std::string_view key, std::string_view iv, const FPath& input,
                StreamSource* source) {
  if (!KeyAndIvFit(cipher, key, iv)) return false;
  source->in = OpenInput(input);
  if (!source->in) return false;
  const int64_t size = RegularFileSize(source->in.get());
  if (size < 0) return false;
  source->ctx = NewDecryptContext(cipher, key, iv);
  if (!source->ctx) return false;
  source->gcm = IsGcmCipher(cipher);
  const int64_t tag = source->gcm ? static_cast<int64_t>(kGcmTagLength) : 0;
  source->tooShort = size < tag;
  source->remaining = std::max<int64_t>(size - tag, 0);
  return true;
}

// Reads the tag behind the ciphertext and finishes the decryption with it: whether it matched.
// A tag that cannot be read whole does not.
bool TagMatches(StreamSource& source, unsigned char* out) {
  unsigned char tag[kGcmTagLength];
  if (std::fread(tag, 1, sizeof tag, source.in.get()) != sizeof tag) return false;
  if (EVP_CIPHER_CTX_ctrl(source.ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(sizeof tag),
                          tag) != 1) {
    return false;
  }
  int m = 0;
  if (EVP_DecryptFinal_ex(source.ctx.get(), out, &m) == 1) return true;
  ERR_clear_error();
  return false;
}

// The chunk loop shared by both streaming routines: reads `remaining` bytes in chunks of at most
// 4 MiB, decrypts each and hands it to `deliver` (until it asks to stop), then checks a GCM tag.
template <typename Deliver>
StreamEnd StreamDecrypt(StreamSource& source, Deliver&& deliver, FileCheck* check) {
  *check = FileCheck::kUnchecked;
  auto inBuf = std::make_unique_for_overwrite<unsigned char[]>(kCipherInputBufferSize);
  auto outBuf = std::make_unique_for_overwrite<unsigned char[]>(kCipherOutputBufferSize);
  int64_t remaining = source.remaining;
  bool stopped = false, cutShort = false;
  while (remaining > 0) {
    const size_t want = static_cast<size_t>(
        std::min<int64_t>(remaining, static_cast<int64_t>(kCipherInputBufferSize)));
    const size_t n = std::fread(inBuf.get(), 1, want, source.in.get());
    if (n == 0) {
      // Once the consumer has stopped, only the check is lost.
      if (std::ferror(source.in.get())) return stopped ? StreamEnd::kStopped : StreamEnd::kFailed;
      cutShort = true;  // the file ended early
      break;
    }
    int m = 0;
    if (EVP_DecryptUpdate(source.ctx.get(), outBuf.get(), &m, inBuf.get(),
                          static_cast<int>(n)) != 1) {
      return stopped ? StreamEnd::kStopped : StreamEnd::kFailed;
    }
    remaining -= static_cast<int64_t>(n);
    // After a stop a GCM file is still read through, for its tag only.
    if (stopped || m == 0) continue;
    const Delivery d = deliver(outBuf.get(), m);
    if (d == Delivery::kFailed) return StreamEnd::kFailed;
    if (d == Delivery::kStop) {
      stopped = true;
      if (!source.gcm) return StreamEnd::kStopped;
    }
  }
  if (source.gcm) {
    *check = !source.tooShort && !cutShort && TagMatches(source, outBuf.get())
                 ? FileCheck::kVerified
                 : FileCheck::kDamaged;
    return stopped ? StreamEnd::kStopped : StreamEnd::kDone;
  }
  int m = 0;
  if (EVP_DecryptFinal_ex(source.ctx.get(), outBuf.get(), &m) != 1) return StreamEnd::kFailed;
  // After the last chunk a consumer's wish to stop changes nothing.
  if (m > 0 && !stopped && deliver(outBuf.get(), m) == Delivery::kFailed) {
    return StreamEnd::kFailed;
  }
  return stopped ? StreamEnd::kStopped : StreamEnd::kDone;
}

// Multiplication in GCM's field GF(2^128) (the bit order of NIST SP 800-38D: the first bit of
// the first byte is the coefficient of x^0), of two 16-byte blocks.
void GfMultiply(const unsigned char* x, const unsigned char* y, unsigned char* out) {
  uint64_t vHi = 0, vLo = 0, zHi = 0, zLo = 0;
  for (int i = 0; i < 8; ++i) {
    vHi = (vHi << 8) | y[i];
    vLo = (vLo << 8) | y[8 + i];
  }
  for (int i = 0; i < 128; ++i) {
    if ((x[i / 8] >> (7 - i % 8)) & 1) {
      zHi ^= vHi;
      zLo ^= vLo;
    }
    const bool low = (vLo & 1) != 0;
    vLo = (vLo >> 1) | (vHi << 63);
    vHi >>= 1;
    if (low) vHi ^= uint64_t{0xE1} << 56;
  }
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<unsigned char>(zHi >> (56 - 8 * i));
    out[8 + i] = static_cast<unsigned char>(zLo >> (56 - 8 * i));
  }
}

// H, GCM's hash key: the key's AES of a zero block.
bool GcmHashKey(std::string_view key, unsigned char* h) {
  const EVP_CIPHER* ecb = key.size() == 16   ? EVP_aes_128_ecb()
                          : key.size() == 24 ? EVP_aes_192_ecb()
                                             : EVP_aes_256_ecb();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  unsigned char zero[16] = {};
  int n = 0;
  return ctx && EVP_EncryptInit_ex(ctx.get(), ecb, nullptr, Bytes(key), nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
         EVP_EncryptUpdate(ctx.get(), h, &n, zero, 16) == 1 && n == 16;
}

}  // namespace

namespace {

// The tag check hashes the file in this many stretches side by side, each at least this long.
constexpr int kCheckStretches = 4;
constexpr uint64_t kCheckStretchBytes = 1 << 20;
constexpr size_t kCheckPiece = 256 << 10;

struct Block {
  unsigned char bytes[16] = {};
};

Block Xor(const Block& a, const Block& b) {
  Block out;
  for (int i = 0; i < 16; ++i) out.bytes[i] = a.bytes[i] ^ b.bytes[i];
  return out;
}

Block Times(const Block& a, const Block& b) {
  Block out;
  GfMultiply(a.bytes, b.bytes, out.bytes);
  return out;
}

// h to the power e in GCM's field.
Block Power(const Block& h, uint64_t e) {
  Block result;
  result.bytes[0] = 0x80;  // the field's one: the coefficient of x^0
  Block square = h;
  for (; e != 0; e >>= 1) {
    if (e & 1) result = Times(result, square);
    square = Times(square, square);
  }
  return result;
}

// A lengths block: `first` bits then `second` bits, each a 64-bit big-endian number.
Block Lengths(uint64_t firstBytes, uint64_t secondBytes) {
  Block out;
  for (int i = 0; i < 8; ++i) {
    out.bytes[i] = static_cast<unsigned char>((firstBytes * 8) >> (56 - 8 * i));
    out.bytes[8 + i] = static_cast<unsigned char>((secondBytes * 8) >> (56 - 8 * i));
  }
  return out;
}

// OpenSSL's GCM tag over `length` bytes of the file at `from` taken as additional data, nothing
// encrypted; *cut when the file ended first. False when reading or the cipher failed.
bool AdditionalDataTag(CipherId cipher, std::string_view key, std::string_view iv, int fd,
                       uint64_t from, uint64_t length, Block* tag, bool* cut) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EvpCipher(cipher), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(iv)) != 1) {
    return false;
  }
  std::unique_ptr<unsigned char[]> buffer;
  if (length > 0) buffer = std::make_unique_for_overwrite<unsigned char[]>(kCheckPiece);
  for (uint64_t done = 0; done < length;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kCheckPiece, length - done));
    const ssize_t n = ::pread(fd, buffer.get(), want, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      *cut = true;
      break;
    }
    int m = 0;
    if (EVP_EncryptUpdate(ctx.get(), nullptr, &m, buffer.get(), static_cast<int>(n)) != 1) {
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  int m = 0;
  unsigned char unused[16];
  return EVP_EncryptFinal_ex(ctx.get(), unused, &m) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag->bytes) == 1;
}

}  // namespace

bool GcmFileCheck(CipherId cipher, std::string_view key, std::string_view iv, const FPath& input,
                  FileCheck* check) {
  FileCheck ignored;
  if (check == nullptr) check = &ignored;
  *check = FileCheck::kUnchecked;
  if (!IsGcmCipher(cipher)) return false;
  StreamSource source;
  struct Secret {
    Block h, mask;
    ~Secret() {
      platform::WipeBytes(h.bytes, sizeof h.bytes);
      platform::WipeBytes(mask.bytes, sizeof mask.bytes);
    }
  } secret;
  if (!OpenStream(cipher, key, iv, input, &source) || !GcmHashKey(key, secret.h.bytes)) {
    return false;
  }
  if (source.tooShort) {
    *check = FileCheck::kDamaged;
    return true;
  }
  // The tag is AES(J0) xor GHASH over the ciphertext and then the lengths block (0, n), with
  // GHASH(X1..Xm) = X1 H^m + ... + Xm H. The plaintext is not wanted, so the ciphertext goes
  // to OpenSSL's GCM as additional data, which it hashes without decrypting, in stretches side by
  // side: a stretch of s bytes taken alone yields AES(J0) xor (G H + (s, 0) H), G its GHASH
  // without a lengths block. AES(J0) is the tag of nothing at all. A stretch whose last block is
  // block b of the n blocks counts G H^(n - b + 1) towards the whole, and the whole's lengths
  // block (0, n) adds (0, n) H.
  const int fd = ::fileno(source.in.get());
  const uint64_t size = static_cast<uint64_t>(source.remaining);
  const uint64_t blocks = (size + 15) / 16;
  int stretches = static_cast<int>(std::clamp<uint64_t>(size / kCheckStretchBytes, 1,
                                                        kCheckStretches));
  // Each stretch but the last a whole number of blocks.
  const uint64_t stretchBytes = (size / stretches + 15) / 16 * 16;
  struct Stretch {
    uint64_t from = 0, length = 0;
    Block tag;
    bool ok = false, cut = false;
  } parts[kCheckStretches];
  for (int i = 0; i < stretches; ++i) {
    parts[i].from = std::min<uint64_t>(size, i * stretchBytes);
    parts[i].length = i + 1 == stretches ? size - parts[i].from
                                         : std::min<uint64_t>(stretchBytes, size - parts[i].from);
  }
  const auto hash = [&](Stretch& part) {
    part.ok = AdditionalDataTag(cipher, key, iv, fd, part.from, part.length, &part.tag, &part.cut);
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < stretches; ++i) {
    try {
      threads.emplace_back([&hash, &part = parts[i]] {
        platform::NameThisThread("vx-check");
        hash(part);
      });
    } catch (const std::system_error&) {
      hash(parts[i]);
    }
  }
  hash(parts[0]);
  for (std::thread& t : threads) t.join();
  bool cut = false;
  for (int i = 0; i < stretches; ++i) {
    if (!parts[i].ok) return false;
    cut = cut || parts[i].cut;
  }
  bool noCut = false;
  if (!AdditionalDataTag(cipher, key, iv, fd, 0, 0, &secret.mask, &noCut)) return false;
  unsigned char stored[kGcmTagLength];
  bool verified = false;
  if (!cut && ::pread(fd, stored, sizeof stored, static_cast<off_t>(size)) ==
                  static_cast<ssize_t>(sizeof stored)) {
    Block sum = Times(Lengths(0, size), secret.h);
    for (int i = 0; i < stretches; ++i) {
      const Stretch& part = parts[i];
      const uint64_t last = (part.from + part.length + 15) / 16;  // its last block, from 1
      const Block gh = Xor(Xor(part.tag, secret.mask), Times(Lengths(part.length, 0), secret.h));
      sum = Xor(sum, Times(gh, Power(secret.h, blocks - last)));
    }
    const Block expected = Xor(sum, secret.mask);
    verified = CRYPTO_memcmp(expected.bytes, stored, sizeof stored) == 0;
  }
  *check = verified ? FileCheck::kVerified : FileCheck::kDamaged;
  return true;
}

bool IsGcmCipher(CipherId cipher) {
  return cipher != CipherId::Aes256Ctr && cipher != CipherId::Aes128Ctr;
}

size_t CipherKeyLength(CipherId cipher) {
  switch (cipher) {
    case CipherId::Aes128Gcm: return 16;
    case CipherId::Aes192Gcm: return 24;
    case CipherId::Aes256Gcm: return 32;
    case CipherId::Aes256Ctr: return 32;
    case CipherId::Aes128Ctr: return 16;
  }
  return 0;
}

FString GcmDecryptBuffer(std::string_view key, std::string_view iv, std::string_view data) {
  switch (key.size()) {
    case 16: return DecryptBuffer(CipherId::Aes128Gcm, key, iv, data);
    case 24: return DecryptBuffer(CipherId::Aes192Gcm, key, iv, data);
    case 32: return DecryptBuffer(CipherId::Aes256Gcm, key, iv, data);
    default: return {};
  }
}

bool GcmDecryptAuthenticated(std::string_view key, std::string_view iv, std::string_view sealed,
                             FString* plain) {
  plain->clear();
  CipherId cipher = CipherId::Aes256Gcm;
  switch (key.size()) {
    case 16: cipher = CipherId::Aes128Gcm; break;
    case 24: cipher = CipherId::Aes192Gcm; break;
    case 32: break;
    default: return false;
  }
  if (sealed.size() < kGcmTagLength || sealed.size() - kGcmTagLength > INT_MAX ||
      !KeyAndIvFit(cipher, key, iv)) {
    return false;
  }
  CipherCtx ctx = NewDecryptContext(cipher, key, iv);
  if (!ctx) return false;
  const std::string_view data = sealed.substr(0, sealed.size() - kGcmTagLength);
  const std::string_view tag = sealed.substr(data.size());
  FString out(data.size() + 32, '\0');
  unsigned char* dst = reinterpret_cast<unsigned char*>(out.data());
  int m = 0;
  if (!data.empty() &&
      EVP_DecryptUpdate(ctx.get(), dst, &m, Bytes(data), static_cast<int>(data.size())) != 1) {
    return false;
  }
  size_t produced = static_cast<size_t>(m);
  // OpenSSL only reads the tag; its parameter is not const.
  unsigned char tagBytes[kGcmTagLength];
  std::copy(tag.begin(), tag.end(), tagBytes);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagLength),
                          tagBytes) != 1) {
    return false;
  }
  m = 0;
  const bool fits = EVP_DecryptFinal_ex(ctx.get(), dst + produced, &m) == 1;
  if (!fits) ERR_clear_error();
  produced += static_cast<size_t>(m > 0 ? m : 0);
  out.resize(produced);
  *plain = std::move(out);
  return fits;
}

FString CtrDecryptBuffer(std::string_view key, std::string_view iv, std::string_view data) {
  return DecryptBuffer(CipherId::Aes256Ctr, key, iv, data);
}

bool DecryptFileToSink(CipherId cipher, std::string_view key, std::string_view iv,
                       const FPath& input, ChunkSink sink, FileCheck* check) {
  FileCheck ignored;
  if (check == nullptr) check = &ignored;
  *check = FileCheck::kUnchecked;
  if (!sink) return false;
  StreamSource source;
  if (!OpenStream(cipher, key, iv, input, &source)) return false;
  const StreamEnd end = StreamDecrypt(
      source, [&sink](const unsigned char* data, int count) {
        return sink(reinterpret_cast<const char*>(data), count) ? Delivery::kGoOn
                                                                 : Delivery::kStop;
      },
      check);
  sink(nullptr, 0);
  return end != StreamEnd::kFailed;
}

bool DecryptFileToFile(CipherId cipher, std::string_view key, std::string_view iv,
                       const FPath& input, const FPath& output, FileCheck* check) {
  FileCheck ignored;
  if (check == nullptr) check = &ignored;
  *check = FileCheck::kUnchecked;
  StreamSource source;
  if (!OpenStream(cipher, key, iv, input, &source)) return false;
  File out = CreateOutput(output);
  if (!out) return false;
  // Every piece goes straight to the kernel: chunks are large, a stream buffer adds a copy.
  std::setvbuf(out.get(), nullptr, _IONBF, 0);
  const StreamEnd end = StreamDecrypt(
      source, [&out](const unsigned char* data, int count) {
        for (size_t done = 0, n = static_cast<size_t>(count); done < n;) {
          const size_t piece = std::min(n - done, kFileWritePiece);
          if (std::fwrite(data + done, 1, piece, out.get()) != piece) return Delivery::kFailed;
          done += piece;
        }
        return Delivery::kGoOn;
      },
      check);
  // A write error the kernel reports only at close loses data as well.
  const bool closed = std::fclose(out.release()) == 0;
  return end == StreamEnd::kDone && closed;
}
