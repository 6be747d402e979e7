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

FileWriterThread& EntryPool::WriterFor(const std::string& key) {
  const size_t slash = key.rfind('/');
  const std::string_view folder =
      slash == std::string::npos ? std::string_view() : std::string_view(key).substr(0, slash);
  return *m_writers[std::hash<std::string_view>()(folder) % m_writers.size()];
}

FileWriterThread& EntryPool::LeastBusyWriter() {
  FileWriterThread* least = m_writers.front().get();
  for (const auto& writer : m_writers) {
    if (writer->QueuedRangeBytes() < least->QueuedRangeBytes()) least = writer.get();
  }
  return *least;
}

bool EntryPool::Conflicts(const std::string& key) const {
  if (m_files.count(key) != 0 || m_folders.count(key) != 0) return true;
  for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
    if (m_files.count(key.substr(0, slash)) != 0) return true;
  }
  return false;
}

void EntryPool::Count(const std::string& key, int delta) {
  const auto bump = [delta](std::unordered_map<std::string, uint32_t>& map, std::string k) {
    if (delta > 0) {
      ++map[std::move(k)];
    } else if (const auto it = map.find(k); it != map.end() && --it->second == 0) {
      map.erase(it);
    }
  };
  bump(m_files, key);
  for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
    bump(m_folders, key.substr(0, slash));
  }
}

void EntryPool::SettleConflicts(const std::string& key) {
  while (!m_pending.empty() && Conflicts(key)) SettleOldest();
}

void EntryPool::AddEntry(FileWriterThread& writer, uint64_t ticket, const std::string& key,
                         Settle settle) {
  if (m_pending.size() >= kMaxPending) SettleOldest();
  Count(key, 1);
  m_pending.push_back({&writer, ticket, key, std::move(settle), {}});
}

void EntryPool::Later(std::function<void()> effect) {
  if (m_pending.empty()) {
    effect();
    return;
  }
  if (m_pending.size() >= kMaxPending) SettleOldest();
  m_pending.push_back({nullptr, 0, {}, {}, std::move(effect)});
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
  p.settle(outcome);
}

void EntryPool::Drain() {
  while (!m_pending.empty()) SettleOldest();
}

unsigned DefaultWriterThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}
