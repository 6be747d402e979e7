#include "base/file_manifest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

namespace {

// Holes are digested from this, a piece at a time.
constexpr size_t kZeroPiece = 64 << 10;
const char kZeros[kZeroPiece] = {};

// Pieces for bytes copied to the digest threads (Feed), of the size the writers hand data over
// in; made only when some are.
constexpr size_t kDigestPieceBytes = 1 << 20;
constexpr size_t kDigestPieces = 8;

// A run writes with as many writers as there are cores, up to eight. When cores are left beyond
// them, a digest thread for each writer: a file's digest is taken in order on one thread, so
// writers each writing a large file at once would otherwise wait for one shared thread while the
// others have less to do. With no core left, one (for the bytes the archive reader lends).
constexpr unsigned kMostWriters = 8;

unsigned Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

unsigned Writers() { return std::min(Cores(), kMostWriters); }

unsigned FreeCores() { return Cores() - Writers(); }

unsigned DigestThreads() { return FreeCores() > 0 ? Writers() : 1u; }

// Fetched once: an implicit fetch on every file (EVP_sha256()) looks the provider up each time.
const EVP_MD* Sha256() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

EVP_MD_CTX* NewDigest() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx != nullptr && EVP_DigestInit_ex(ctx, Sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  return ctx;
}

EVP_MD_CTX* CopyDigest(const EVP_MD_CTX* from) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx != nullptr && EVP_MD_CTX_copy_ex(ctx, from) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  return ctx;
}

// A context of the thread's own for finishing copies, made once rather than for every file.
struct Scratch {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Scratch() { EVP_MD_CTX_free(ctx); }
};

// The hex of the digest so far; the context itself goes on unfinished.
std::string HexOf(const EVP_MD_CTX* ctx) {
  thread_local Scratch scratch;
  EVP_MD_CTX* copy = scratch.ctx;
  if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, ctx) != 1) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(copy, digest, &length) != 1) return {};
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xf];
  }
  return hex;
}

}  // namespace

FPath RelativeBelow(const FPath& root, const FPath& path) {
  const std::u16string& text = path.Text();
  std::u16string base = root.Text();
  while (base.size() > 1 && base.back() == u'/') base.pop_back();
  if (!base.empty() && text.size() > base.size() && text.compare(0, base.size(), base) == 0 &&
      text[base.size()] == u'/') {
    return FPath(text.substr(base.size() + 1));
  }
  return path;
}

FileManifest::Writing::~Writing() {
  m_job.reset();  // the digest threads are done with the context
  if (m_ctx != nullptr) EVP_MD_CTX_free(m_ctx);
}

DigestQueue::Loan FileManifest::Writing::Digest(const char* data, uint64_t count, bool lend) {
  if (!m_known || count == 0) return {};
  const bool apart = (lend && data != nullptr) || m_hashed + count > m_apartFrom;
  if (!m_job && m_queue != nullptr && apart) {
    m_job = m_queue->Open(m_ctx);
    if (!m_job) m_queue = nullptr;  // no digest thread: digested here
  }
  m_hashed += count;
  if (m_job) {
    if (lend && data != nullptr) return m_queue->Lend(*m_job, data, count);
    if (data == nullptr) {
      m_queue->Feed(*m_job, nullptr, count);
      return {};
    }
    const uint64_t fed = m_queue->TryFeed(*m_job, data, count);
    if (fed == count) return {};
    // The digest threads are behind (several large files at once): rather than wait for a
    // piece, this thread digests the rest itself once they have taken in what they hold.
    Settle();
    data += fed;
    count -= fed;
    if (!m_known) return {};
  }
  if (data != nullptr) {
    if (EVP_DigestUpdate(m_ctx, data, static_cast<size_t>(count)) != 1) m_known = false;
    return {};
  }
  while (m_known && count > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, kZeroPiece));
    if (EVP_DigestUpdate(m_ctx, kZeros, piece) != 1) m_known = false;
    count -= piece;
  }
  return {};
}

void FileManifest::Writing::Settle() {
  if (!m_job) return;
  if (!m_queue->Close(*m_job)) m_known = false;
  m_job.reset();
}

void FileManifest::Writing::Write(uint64_t offset, const char* data, size_t count) {
  m_size = std::max(m_size, offset + count);
  if (!m_known) return;
  if (offset < m_hashed) {
    m_known = false;
    return;
  }
  Digest(nullptr, offset - m_hashed);
  Digest(data, count);
}

DigestQueue::Loan FileManifest::Writing::Lend(uint64_t offset, const char* data, size_t count) {
  m_size = std::max(m_size, offset + count);
  if (!m_known) return {};
  if (offset < m_hashed) {
    m_known = false;
    return {};
  }
  Digest(nullptr, offset - m_hashed);
  return Digest(data, count, true);
}

void FileManifest::Writing::ExtendTo(uint64_t size) {
  m_size = std::max(m_size, size);
  if (m_known && size > m_hashed) Digest(nullptr, size - m_hashed);
}

void FileManifest::Writing::Confirm(uint64_t base, uint64_t size) {
  if (base != m_base) m_known = false;
  m_size = size;
}

void FileManifest::Writing::SetTimes(int64_t accessed, int64_t modified) {
  m_timesSet = true;
  m_accessed = accessed;
  m_modified = modified;
}

FileManifest::FileManifest(FPath outputFolder, FPath backupFolder, uint64_t digestApartFrom,
                           unsigned apartThreads)
    : m_output(std::move(outputFolder)),
      m_backup(std::move(backupFolder)),
      m_digestApartFrom(digestApartFrom),
      m_digestsApart(apartThreads > 0 || FreeCores() > 0),
      m_digests(apartThreads > 0 ? apartThreads : DigestThreads(), kDigestPieces,
                kDigestPieceBytes) {}

FileManifest::~FileManifest() {
  std::unique_lock<std::mutex> lock(m_mutex);
  WaitDigests(lock);
  for (Entry& entry : m_entries) DropLive(entry);
}

void FileManifest::WaitDigests(std::unique_lock<std::mutex>& lock) const {
  m_digested.wait(lock, [this] { return m_awaiting == 0; });
}

void FileManifest::DropLive(Entry& entry) {
  if (entry.live == nullptr) return;
  EVP_MD_CTX_free(entry.live);
  entry.live = nullptr;
  --m_liveCount;
}

FPath FileManifest::BelowOutput(const FPath& path) const { return RelativeBelow(m_output, path); }

FPath FileManifest::BelowBackup(const FPath& path) const { return RelativeBelow(m_backup, path); }

std::unique_ptr<FileManifest::Writing> FileManifest::Begin(const FPath& file, bool append,
                                                           uint64_t base, Source source) {
  std::unique_ptr<Writing> writing(new Writing);
  writing->m_queue = &m_digests;
  writing->m_apartFrom = m_digestApartFrom;
  writing->m_key = file.Text();
  writing->m_source = std::move(source);
  if (append) {
    // Going on after what an earlier open wrote: its digest must still be at hand, and at the
    // same length.
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto at = m_index.find(writing->m_key);
    const Entry* entry = at != m_index.end() ? &m_entries[at->second] : nullptr;
    if (entry != nullptr) m_digested.wait(lock, [entry] { return entry->awaited == 0; });
    const bool present = entry != nullptr && entry->record.present;
    if (base == kRecordedBase) base = present ? entry->record.file.size : 0;
    writing->m_base = writing->m_size = writing->m_hashed = base;
    const bool same = present && entry->record.file.size == base;
    if (same && entry->live != nullptr) writing->m_ctx = CopyDigest(entry->live);
    // An empty file goes on as a new one.
    if (base == 0 && writing->m_ctx == nullptr) writing->m_ctx = NewDigest();
    if (entry != nullptr && entry->record.file.timesSet) {
      // The times stay as set until this open sets others.
      writing->m_timesSet = true;
      writing->m_accessed = entry->record.file.accessed;
      writing->m_modified = entry->record.file.modified;
    }
  } else {
    writing->m_ctx = NewDigest();
  }
  writing->m_known = writing->m_ctx != nullptr;
  return writing;
}

void FileManifest::Finish(std::unique_ptr<Writing> writing) {
  if (!writing) return;
  // Bytes still with a digest thread: the record is kept now and completed there.
  const bool pending = writing->m_job != nullptr;
  // Everything the listing needs is worked out here, on the writer's thread, not under the lock.
  Record record;
  Written& file = record.file;
  file.path = RelativeBelow(m_output, FPath(writing->m_key));
  file.module = std::move(writing->m_source.module);
  file.storedFile = RelativeBelow(m_backup, writing->m_source.storedFile);
  record.storedFile = std::move(writing->m_source.storedFile);
  file.entry = std::move(writing->m_source.entry);
  file.size = writing->m_size;
  // A digest known only up to a trailing hole the file never got is no digest of the file.
  const bool whole = !pending && writing->m_known && writing->m_hashed == writing->m_size;
  if (whole) file.sha256 = HexOf(writing->m_ctx);
  file.timesSet = writing->m_timesSet;
  file.accessed = writing->m_accessed;
  file.modified = writing->m_modified;

  std::unique_lock<std::mutex> lock(m_mutex);
  const auto at = m_index.find(writing->m_key);
  size_t position;
  if (at == m_index.end()) {
    position = m_entries.size();
    Entry& fresh = m_entries.emplace_back();
    fresh.key = writing->m_key;
    m_index.emplace(fresh.key, position);
  } else {
    position = at->second;
  }
  Entry& entry = m_entries[position];
  entry.record = std::move(record);
  DropLive(entry);
  entry.awaited = 0;
  if (whole) {
    KeepLive(entry, position, writing->m_ctx);
    writing->m_ctx = nullptr;
  }
  if (!pending) return;
  const uint64_t ticket = ++m_closes;
  entry.awaited = ticket;
  ++m_awaiting;
  lock.unlock();
  DigestQueue::Job& job = *writing->m_job;
  Writing* const handed = writing.release();
  m_digests.Then(job, [this, handed, position, ticket] {
    Complete(std::unique_ptr<Writing>(handed), position, ticket);
  });
}

void FileManifest::Complete(std::unique_ptr<Writing> writing, size_t position, uint64_t ticket) {
  writing->Settle();  // at once: the digest threads are done with it
  const bool whole = writing->m_known && writing->m_hashed == writing->m_size;
  std::string hex = whole ? HexOf(writing->m_ctx) : std::string();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry& entry = m_entries[position];
    if (entry.awaited == ticket) {
      entry.awaited = 0;
      entry.record.file.sha256 = std::move(hex);
      if (whole) {
        KeepLive(entry, position, writing->m_ctx);
        writing->m_ctx = nullptr;
      }
    }
  }
  // The rest of the writing (a digest context) is let go before the collector counts the digest
  // as taken: from then on the run may be written out and the process end without waiting for
  // this thread.
  writing.reset();
  std::lock_guard<std::mutex> lock(m_mutex);
  --m_awaiting;
  m_digested.notify_all();
}

void FileManifest::KeepLive(Entry& entry, size_t position, EVP_MD_CTX* ctx) {
  entry.live = ctx;
  entry.generation = ++m_generation;
  ++m_liveCount;
  m_liveOrder.emplace_back(position, entry.generation);
  // Digests of files closed long ago are let go; places of files closed again since are
  // skipped, and dropped too once the queue outgrows what is kept.
  while (!m_liveOrder.empty() &&
         (m_liveCount > kLiveKept || m_liveOrder.size() > 4 * kLiveKept)) {
    const auto [oldPosition, generation] = m_liveOrder.front();
    m_liveOrder.pop_front();
    Entry& old = m_entries[oldPosition];
    if (old.generation == generation) DropLive(old);
  }
}

void FileManifest::Forget(const FPath& file) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto at = m_index.find(file.Text());
  if (at == m_index.end()) return;
  m_entries[at->second].record.present = false;
  m_entries[at->second].awaited = 0;  // a digest still being taken is of nothing now
  DropLive(m_entries[at->second]);
}

void FileManifest::NoteCheck(const FPath& storedFile, FileCheck check) {
  std::lock_guard<std::mutex> lock(m_mutex);
  FileCheck& kept = m_checks[storedFile.Text()];
  // A file decrypted twice (a list read again, say) keeps its worst finding.
  if (kept != FileCheck::kDamaged) kept = check;
}

FileCheck FileManifest::CheckOf(const FPath& storedFile) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto check = m_checks.find(storedFile.Text());
  return check != m_checks.end() ? check->second : FileCheck::kUnchecked;
}

std::vector<FileManifest::Written> FileManifest::Files() const {
  std::vector<Written> files;
  ForEachFile([&files](const Written& file, FileCheck check) {
    files.push_back(file);
    files.back().check = check;
  });
  return files;
}

void FileManifest::ForEachFile(
    const std::function<void(const Written&, FileCheck)>& visit) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  WaitDigests(lock);
  // Most files of a run come from a few stored files, one after another: the check of the last
  // one is looked up again only when the stored file changes.
  const std::u16string* lastStored = nullptr;
  FileCheck lastCheck = FileCheck::kUnchecked;
  for (const Entry& entry : m_entries) {
    if (!entry.record.present) continue;
    const std::u16string& stored = entry.record.storedFile.Text();
    if (lastStored == nullptr || lastStored->size() != stored.size() ||
        std::memcmp(lastStored->data(), stored.data(), stored.size() * sizeof(char16_t)) != 0) {
      const auto check = m_checks.find(stored);
      lastCheck = check != m_checks.end() ? check->second : FileCheck::kUnchecked;
      lastStored = &stored;
    }
    visit(entry.record.file, lastCheck);
  }
}
