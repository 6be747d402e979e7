#include "extract/next_module_pending_paths.h"

#include <algorithm>
#include <string_view>

namespace {

// FNV-1a over the path's UTF-16 units: the hash of every beginning of a path on the way.
constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t Step(uint64_t hash, char16_t unit) {
  return (hash ^ static_cast<uint64_t>(unit)) * kFnvPrime;
}

// Calls `visit` with the hash of every folder above the path (each beginning that ends before a
// '/'), outermost first; the root of an absolute path is none. Answers the whole path's hash.
template <typename Visit>
uint64_t ForEachFolderAbove(std::u16string_view path, Visit&& visit) {
  uint64_t hash = kFnvOffset;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0 && path[i] == u'/') visit(hash);
    hash = Step(hash, path[i]);
  }
  return hash;
}

template <typename Map>
uint64_t Find(const Map& map, uint64_t key) {
  const auto found = map.find(key);
  return found == map.end() ? 0 : found->second;
}

// Settled in order, a file is the last one its entries name, or they name a later one.
template <typename Map>
void Forget(Map& map, uint64_t key, uint64_t sequence) {
  const auto found = map.find(key);
  if (found != map.end() && found->second == sequence) map.erase(found);
}

}  // namespace

void PendingPaths::Add(const std::u16string& path, uint64_t sequence) {
  const uint64_t whole =
      ForEachFolderAbove(path, [&](uint64_t folder) { m_below[folder] = sequence; });
  m_files[whole] = sequence;
}

uint64_t PendingPaths::LastOverlapping(const std::u16string& path) const {
  uint64_t last = 0;
  const uint64_t whole = ForEachFolderAbove(
      path, [&](uint64_t folder) { last = std::max(last, Find(m_files, folder)); });
  return std::max({last, Find(m_files, whole), Find(m_below, whole)});
}

void PendingPaths::Remove(const std::u16string& path, uint64_t sequence) {
  const uint64_t whole =
      ForEachFolderAbove(path, [&](uint64_t folder) { Forget(m_below, folder, sequence); });
  Forget(m_files, whole, sequence);
}
