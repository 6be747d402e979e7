#include "extract/entry_pool.h"

#include <algorithm>
#include <thread>
#include <utility>

EntryPool::EntryPool(unsigned writers) : m_count(std::max(2u, writers)) {}

EntryPool::~EntryPool() {
  // Outcomes not asked for are dropped; the writers finish what they were given.
  m_pending.clear();
}

bool EntryPool::Start() {
  for (unsigned i = 0; i < m_count; ++i) {
    auto writer = std::make_unique<FileWriterThread>(&m_budget);
    if (!writer->Start()) {
      m_writers.clear();
      return false;
    }
    m_writers.push_back(std::move(writer));
  }
  return true;
}

std::string EntryPool::Key(const FPath& relative) {
  // Converted whole: the system's code pages keep '/' as the byte it is.
  const std::string bytes = relative.ToAnsi();
  std::string key;
  key.reserve(bytes.size());
  for (size_t start = 0; start <= bytes.size();) {
    size_t end = bytes.find('/', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view part(bytes.data() + start, end - start);
    if (!part.empty() && part != ".") {
      if (!key.empty()) key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  return key;
}

namespace {

std::string_view FolderOf(std::string_view key) {
  const size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

}  // namespace

FileWriterThread& EntryPool::WriterFor(const std::string& key) {
  const std::string_view folder = FolderOf(key);
  const auto found = m_folderWriters.find(folder);
  if (found != m_folderWriters.end()) return *found->second.writer;
  FileWriterThread* least = m_writers.front().get();
  for (const auto& writer : m_writers) {
    if (writer->QueuedEntries() < least->QueuedEntries()) least = writer.get();
  }
  m_folderWriters.emplace(std::string(folder), FolderWriter{least, 0});
  return *least;
}

bool EntryPool::CountFolderWriter(std::string_view key, const FileWriterThread* writer) {
  const auto found = m_folderWriters.find(FolderOf(key));
  // An entry given to another writer (a large one, spread) does not hold the folder's writer.
  if (found == m_folderWriters.end() || found->second.writer != writer) return false;
  ++found->second.pending;
  return true;
}

void EntryPool::ReleaseFolderWriter(std::string_view key) {
  const auto found = m_folderWriters.find(FolderOf(key));
  if (found != m_folderWriters.end() && --found->second.pending == 0) {
    m_folderWriters.erase(found);
  }
}

FileWriterThread& EntryPool::LeastBusyWriter() {
  FileWriterThread* least = m_writers.front().get();
  for (const auto& writer : m_writers) {
    if (writer->QueuedRangeBytes() < least->QueuedRangeBytes()) least = writer.get();
  }
  return *least;
}

bool EntryPool::Conflicts(std::string_view key) const {
  if (m_files.find(key) != m_files.end() || m_folders.find(key) != m_folders.end()) return true;
  for (size_t slash = key.find('/'); slash != std::string_view::npos;
       slash = key.find('/', slash + 1)) {
    if (m_files.find(key.substr(0, slash)) != m_files.end()) return true;
  }
  return false;
}

void EntryPool::Count(std::string_view key, int delta) {
  const auto bump = [delta](KeyCounts& map, std::string_view k) {
    const auto it = map.find(k);
    if (delta > 0) {
      if (it != map.end()) {
        ++it->second;
      } else {
        map.emplace(std::string(k), 1);
      }
    } else if (it != map.end() && --it->second == 0) {
      map.erase(it);
    }
  };
  bump(m_files, key);
  for (size_t slash = key.find('/'); slash != std::string_view::npos;
       slash = key.find('/', slash + 1)) {
    bump(m_folders, key.substr(0, slash));
  }
}

void EntryPool::SettleConflicts(const std::string& key) {
  while (!m_pending.empty() && Conflicts(key)) SettleOldest();
}

void EntryPool::AddEntry(FileWriterThread& writer, uint64_t ticket, std::string key,
                         Settle settle) {
  const bool folderCounted = CountFolderWriter(key, &writer);
  if (m_pending.size() >= kMaxPending) SettleOldest();
  Count(key, 1);
  m_pending.push_back({&writer, ticket, std::move(key), folderCounted, std::move(settle), {}});
}

void EntryPool::Later(std::function<void()> effect) {
  if (m_pending.empty()) {
    effect();
    return;
  }
  if (m_pending.size() >= kMaxPending) SettleOldest();
  m_pending.push_back({nullptr, 0, {}, false, {}, std::move(effect)});
}

void EntryPool::SettleOldest() {
  Pending p = std::move(m_pending.front());
  m_pending.pop_front();
  if (p.writer == nullptr) {
    p.effect();
    return;
  }
  const FileWriterThread::EntryOutcome outcome = p.writer->TakeOutcome(p.ticket);
  Count(p.key, -1);
  if (p.folderCounted) ReleaseFolderWriter(p.key);
  p.settle(outcome);
}

void EntryPool::Drain() {
  while (!m_pending.empty()) SettleOldest();
}

unsigned DefaultWriterThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}
