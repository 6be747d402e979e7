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

namespace {

// FNV-1a, 64 bits: the hash of every prefix of a key falls out of one pass over it.
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

}  // namespace

size_t EntryPool::KeyHash::operator()(std::string_view key) const {
  uint64_t h = kFnvBasis;
  for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
  return static_cast<size_t>(h);
}

void EntryPool::Prefixes(std::string_view key, std::vector<Hashed>* out) {
  out->clear();
  uint64_t h = kFnvBasis;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '/') out->push_back({key.substr(0, i), static_cast<size_t>(h)});
    h = (h ^ static_cast<unsigned char>(key[i])) * kFnvPrime;
  }
  out->push_back({key, static_cast<size_t>(h)});
}

bool EntryPool::Conflicts(std::string_view key) {
  if (m_pending.empty()) return false;
  Prefixes(key, &m_prefixes);
  // The same path, or one below it, is pending; or a pending file is where a folder of it is.
  for (size_t i = m_prefixes.size(); i-- > 0;) {
    const auto found = m_keys.find(m_prefixes[i]);
    if (found == m_keys.end()) continue;
    const Node* node = &found->second;
    if (i + 1 == m_prefixes.size()) {
      if (node->files > 0 || node->folders > 0) return true;
      node = node->folder;
    }
    for (; node != nullptr; node = node->folder) {
      if (node->files > 0) return true;
    }
    return false;
  }
  return false;
}

EntryPool::Node* EntryPool::NodeOf(std::string_view key) {
  Prefixes(key, &m_prefixes);
  size_t have = m_prefixes.size();
  Node* node = nullptr;
  for (; have > 0; --have) {
    const auto found = m_keys.find(m_prefixes[have - 1]);
    if (found != m_keys.end()) {
      node = &found->second;
      break;
    }
  }
  for (size_t i = have; i < m_prefixes.size(); ++i) {
    node = &m_keys.emplace(std::string(m_prefixes[i].text), Node{0, 0, node}).first->second;
  }
  return node;
}

void EntryPool::Count(Node* node, int delta) {
  node->files += delta;
  for (Node* folder = node->folder; folder != nullptr; folder = folder->folder) {
    folder->folders += delta;
  }
}

void EntryPool::Sweep() {
  // Every node counting nothing goes at once: a node still counting has folders that do too.
  std::erase_if(m_keys, [](const auto& item) {
    return item.second.files == 0 && item.second.folders == 0;
  });
  m_sweepAt = std::max(kMaxPending * 8, m_keys.size() * 2);
}

void EntryPool::SettleConflicts(const std::string& key) {
  while (!m_pending.empty() && Conflicts(key)) SettleOldest();
}

void EntryPool::AddEntry(FileWriterThread& writer, uint64_t ticket, std::string key,
                         Settle settle) {
  const bool folderCounted = CountFolderWriter(key, &writer);
  if (m_pending.size() >= kMaxPending) SettleOldest();
  if (m_keys.size() >= m_sweepAt) Sweep();
  Node* const node = NodeOf(key);
  Count(node, 1);
  m_pending.push_back(
      {&writer, ticket, std::move(key), folderCounted, node, std::move(settle), {}});
}

void EntryPool::Later(std::function<void()> effect) {
  if (m_pending.empty()) {
    effect();
    return;
  }
  if (m_pending.size() >= kMaxPending) SettleOldest();
  m_pending.push_back({nullptr, 0, {}, false, nullptr, {}, std::move(effect)});
}

void EntryPool::SettleOldest() {
  Pending p = std::move(m_pending.front());
  m_pending.pop_front();
  if (p.writer == nullptr) {
    p.effect();
    return;
  }
  const FileWriterThread::EntryOutcome outcome = p.writer->TakeOutcome(p.ticket);
  Count(p.node, -1);
  if (p.folderCounted) ReleaseFolderWriter(p.key);
  p.settle(outcome);
}

void EntryPool::Drain() {
  while (!m_pending.empty()) SettleOldest();
}

unsigned DefaultWriterThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}
