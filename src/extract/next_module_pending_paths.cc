#include "extract/next_module_pending_paths.h"

#include <algorithm>

namespace {

// FNV-1a over the path's UTF-16 units: the hash of every beginning of a path on the way.
constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t Step(uint64_t hash, char16_t unit) {
  return (hash ^ static_cast<uint64_t>(unit)) * kFnvPrime;
}

// Calls `visit` with every folder above the path (each beginning that ends before a '/'),
// outermost first; the root of an absolute path is none. Answers the key of the whole path.
template <typename Visit>
PendingPaths::Key ForEachFolderAbove(std::u16string_view path, Visit&& visit) {
  uint64_t hash = kFnvOffset;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0 && path[i] == u'/') visit(PendingPaths::Key{path.substr(0, i), static_cast<size_t>(hash)});
    hash = Step(hash, path[i]);
  }
  return {path, static_cast<size_t>(hash)};
}

template <typename Map>
uint64_t Find(const Map& map, const PendingPaths::Key& key) {
  const auto found = map.find(key);
  return found == map.end() ? 0 : found->second;
}

template <typename Map>
void Forget(Map& map, const PendingPaths::Key& key, uint64_t sequence) {
  const auto found = map.find(key);
  if (found != map.end() && found->second == sequence) map.erase(found);
}

}  // namespace

size_t PendingPaths::Hash::operator()(const std::u16string& path) const noexcept {
  uint64_t hash = kFnvOffset;
  for (const char16_t unit : path) hash = Step(hash, unit);
  return static_cast<size_t>(hash);
}

void PendingPaths::Add(const std::u16string& path, uint64_t sequence) {
  m_files[path] = sequence;
  ForEachFolderAbove(path, [&](const Key& folder) {
    const auto found = m_below.find(folder);
    if (found != m_below.end()) {
      found->second = sequence;
    } else {
      m_below.emplace(std::u16string(folder.text), sequence);
    }
  });
}

uint64_t PendingPaths::LastOverlapping(const std::u16string& path) const {
  uint64_t last = 0;
  const Key whole = ForEachFolderAbove(path, [&](const Key& folder) {
    last = std::max(last, Find(m_files, folder));
  });
  return std::max({last, Find(m_files, whole), Find(m_below, whole)});
}

void PendingPaths::Remove(const std::u16string& path, uint64_t sequence) {
  const Key whole =
      ForEachFolderAbove(path, [&](const Key& folder) { Forget(m_below, folder, sequence); });
  Forget(m_files, whole, sequence);
}
