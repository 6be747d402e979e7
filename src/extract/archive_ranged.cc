// The archive that is the plaintext of an encrypted module file, read where it lies: the
// reader decrypts only what libarchive reads (headers, and the data of entries it hands over
// itself), and the writers of a pool read and decrypt the data of plain entries at their
// offsets in the file, each with its own descriptor and cipher context.
#include <archive.h>
#include <archive_entry.h>
#include <errno.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/diag.h"
#include "crypto/cipher_range.h"
#include "extract/archive_extractor.h"
#include "extract/entry_pool.h"
#include "extract/tar_header.h"
#include "platform/process_secrets.h"

namespace {

// The reader hands libarchive one tar block at a time: it decrypts the headers, and the data of
// an entry its writer reads is skipped, never read here. With one writer every byte goes through
// libarchive, in larger blocks. (libarchive reads the first block as the archive is opened,
// before the pool is made, so the size is chosen by the writers asked for.)
constexpr size_t kRangedBlock = 512;
constexpr size_t kStreamedBlock = 1 << 20;

// The size field of a tar header block: octal digits (spaces and zeros around them), or a
// base-256 number when its first byte has the high bit set. -1 when it is neither.
int64_t HeaderSize(const char* block) {
  const auto* field = reinterpret_cast<const unsigned char*>(block + 124);
  constexpr size_t kLength = 12;
  if (field[0] & 0x80) {
    if (field[0] != 0x80) return -1;
    uint64_t value = 0;
    for (size_t i = 1; i < kLength; ++i) {
      if (value >> 55) return -1;
      value = (value << 8) | field[i];
    }
    return value > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(value);
  }
  size_t i = 0;
  while (i < kLength && field[i] == ' ') ++i;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < kLength && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
    value = value * 8 + (field[i] - '0');
  }
  if (digits == 0) return -1;
  for (; i < kLength; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return -1;
  }
  return static_cast<int64_t>(value);
}

}  // namespace

struct ArchiveExtractor::RangedInput {
  ~RangedInput() {
    Flush();
    platform::WipeBytes(file.key.data(), file.key.size());
  }
  // The bytes the reader passes are told in batches: the run's count is shared with every
  // writer, and a header is only 512 bytes.
  void Tell(uint64_t bytes) {
    untold += bytes;
    if (untold >= kTellBatch) Flush();
  }
  void Flush() {
    if (untold > 0 && file.bytesRead) file.bytesRead(untold);
    untold = 0;
  }
  static constexpr uint64_t kTellBatch = 1 << 20;
  uint64_t untold = 0;
  RangedFile file;
  CipherRangeReader reader;
  uint64_t position = 0;  // the plaintext offset libarchive reads or skips from next
  bool readFailed = false;
  bool writersRead = false;  // the pool's writers have readers of their own
  bool byBlocks = false;     // libarchive gets one tar block per read
  // The plaintext of the last entry its writer reads whose progress the writer tells: the
  // reader leaves it out when libarchive skips it.
  uint64_t toldFrom = 0, toldTo = 0;
  // The two blocks handed out last: libarchive may still use the newer, and the older may hold
  // the header of an entry whose data begins the newer.
  struct Block {
    std::vector<char> bytes;
    uint64_t at = 0;
    size_t length = 0;
  } blocks[2];
  int newer = 0;

  // The 512 bytes at `offset` when one of the kept blocks holds them all; else null.
  const char* Kept(uint64_t offset) const {
    for (const Block& b : blocks) {
      if (b.length > 0 && offset >= b.at && offset + kTarBlockSize <= b.at + b.length) {
        return b.bytes.data() + (offset - b.at);
      }
    }
    return nullptr;
  }
};

void ArchiveExtractor::RangedDeleter::operator()(RangedInput* input) const { delete input; }

namespace {

la_ssize_t ReadRangedBlock(struct archive* a, void* client, const void** buffer) {
  auto* input = static_cast<ArchiveExtractor::RangedInput*>(client);
  input->newer ^= 1;
  auto& block = input->blocks[input->newer];
  const size_t want = input->byBlocks ? kRangedBlock : kStreamedBlock;
  block.bytes.resize(want);
  const int64_t n = input->reader.ReadAt(input->position, block.bytes.data(), want);
  if (n < 0) {
    input->readFailed = true;
    block.length = 0;
    archive_set_error(a, EIO, "Module file read error");
    return -1;
  }
  block.at = input->position;
  block.length = static_cast<size_t>(n);
  input->position += static_cast<uint64_t>(n);
  if (n > 0) input->Tell(static_cast<uint64_t>(n));
  *buffer = block.bytes.data();
  return static_cast<la_ssize_t>(n);
}

la_int64_t SkipRanged(struct archive*, void* client, la_int64_t request) {
  auto* input = static_cast<ArchiveExtractor::RangedInput*>(client);
  if (request <= 0) return 0;
  const uint64_t size = input->reader.PlainSize();
  const uint64_t left = input->position < size ? size - input->position : 0;
  const uint64_t skipped = std::min<uint64_t>(static_cast<uint64_t>(request), left);
  const uint64_t from = input->position;
  input->position += skipped;
  const uint64_t overlapFrom = std::max(from, input->toldFrom);
  const uint64_t overlapTo = std::min(input->position, input->toldTo);
  const uint64_t told = overlapTo > overlapFrom ? overlapTo - overlapFrom : 0;
  if (skipped > told) input->Tell(skipped - told);
  return static_cast<la_int64_t>(skipped);
}

}  // namespace

bool ArchiveExtractor::OpenRanged(const RangedFile& file) {
  count = 0;
  CloseArchive();
  BeginArchive();
  NewReadHandle();
  if (archiveHandle == nullptr) return false;
  m_ranged.reset(new RangedInput);
  m_ranged->file = file;
  m_ranged->byBlocks = writers > 1;
  // The file was proved a moment ago: failing to open it now is a read error, not a format.
  if (!m_ranged->reader.Open(file.cipher, file.key, file.iv, file.input)) {
    m_ranged->readFailed = true;
    return false;
  }
  lastStatus = archive_read_open2(archiveHandle, m_ranged.get(), nullptr, ReadRangedBlock,
                                  SkipRanged, nullptr);
  if (lastStatus != ARCHIVE_OK) {
    if (reportErrors) DiagPrintf("open archive fd err(%s). \n", ErrorText());
    ReportUnreadable();
    return false;
  }
  return true;
}

uint64_t ArchiveExtractor::ExtractRanged(const RangedFile& file, const FString& moduleName,
                                         const FPath& outputFolder, bool* readOk) {
  uint64_t written = 0;
  sourceName = moduleName;
  if (OpenRanged(file)) written = ExtractUnderRoot(ModuleFolderName(moduleName), outputFolder);
  if (m_ranged) m_ranged->Flush();
  if (readOk != nullptr) *readOk = !(m_ranged && m_ranged->readFailed);
  CloseArchive();
  return written;
}

void ArchiveExtractor::NoteRangedReadFailure() {
  if (m_ranged) m_ranged->readFailed = true;
}

bool ArchiveExtractor::GiveWritersRangeReaders(EntryPool& pool) const {
  if (!m_ranged) return false;
  const RangedFile& file = m_ranged->file;
  for (const auto& writer : pool.Writers()) {
    auto reader = std::make_shared<CipherRangeReader>();
    if (!reader->Open(file.cipher, file.key, file.iv, file.input)) return false;
    writer->SetRangeReader(
        [reader](uint64_t offset, char* data, size_t size) {
          return reader->ReadAt(offset, data, size);
        },
        file.bytesRead);
  }
  m_ranged->writersRead = true;
  return true;
}

bool ArchiveExtractor::RangedEntryData(uint64_t* at, uint64_t* size, uint64_t* toldFrom) {
  if (!m_ranged || !m_ranged->writersRead || entry == nullptr) return false;
  if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) <= 0 ||
      archive_entry_sparse_count(entry) != 0) {
    return false;
  }
  const uint64_t length = static_cast<uint64_t>(archive_entry_size(entry));
  // Once a plain entry's header is read, its data begins at the bytes libarchive consumed.
  const la_int64_t consumed = archive_filter_bytes(archiveHandle, 0);
  if (consumed < static_cast<la_int64_t>(kTarBlockSize) || consumed % kTarBlockSize != 0) {
    return false;
  }
  const uint64_t start = static_cast<uint64_t>(consumed);
  // Data the reader decrypted already goes over as from a stream; an entry cut off by the end
  // of the file is read as far as it goes, as from a stream. So is one whose padding to the
  // next block is cut off: libarchive fails it when it consumes the padding.
  const uint64_t padded = (length + kTarBlockSize - 1) / kTarBlockSize * kTarBlockSize;
  if (start + length <= m_ranged->position || start + padded > m_ranged->reader.PlainSize()) {
    return false;
  }
  // Its own header block, just before the data, must store it as it is: a plain or contiguous
  // file of that many bytes (a sparse map, or data stored at another length, is libarchive's
  // to read).
  const char* header = m_ranged->Kept(start - kTarBlockSize);
  if (header == nullptr) return false;
  const char type = header[156];
  if (type != '0' && type != '\0' && type != '7') return false;
  if (HeaderSize(header) != static_cast<int64_t>(length)) return false;
  *at = start;
  *size = length;
  // What the reader read of it already is counted; the writer tells the rest.
  m_ranged->toldFrom = *toldFrom = std::max(start, m_ranged->position);
  m_ranged->toldTo = start + length;
  return true;
}
