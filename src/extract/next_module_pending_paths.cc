#include "extract/next_module_pending_paths.h"

#include <algorithm>
#include <string_view>

namespace {

// Calls `visit` with every folder above the path (each prefix ending before a '/'), outermost
// first; the root of an absolute path is none.
template <typename Visit>
void ForEachFolderAbove(std::u16string_view path, Visit&& visit) {
  for (size_t slash = path.find(u'/', 1); slash != std::u16string_view::npos;
       slash = path.find(u'/', slash + 1)) {
    visit(path.substr(0, slash));
  }
}

template <typename Map>
uint64_t Find(const Map& map, std::u16string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? 0 : found->second;
}

template <typename Map>
void Forget(Map& map, std::u16string_view key, uint64_t sequence) {
  const auto found = map.find(key);
  if (found != map.end() && found->second == sequence) map.erase(found);
}

}  // namespace

void PendingPaths::Add(const std::u16string& path, uint64_t sequence) {
  m_files[path] = sequence;
  ForEachFolderAbove(path, [&](std::u16string_view folder) {
    const auto found = m_below.find(folder);
    if (found != m_below.end()) {
      found->second = sequence;
    } else {
      m_below.emplace(std::u16string(folder), sequence);
    }
  });
}

uint64_t PendingPaths::LastOverlapping(const std::u16string& path) const {
  uint64_t last = std::max(Find(m_files, path), Find(m_below, path));
  ForEachFolderAbove(path, [&](std::u16string_view folder) {
    last = std::max(last, Find(m_files, folder));
  });
  return last;
}

void PendingPaths::Remove(const std::u16string& path, uint64_t sequence) {
  Forget(m_files, path, sequence);
  ForEachFolderAbove(path, [&](std::u16string_view folder) { Forget(m_below, folder, sequence); });
}
