#include "extract/archive_paths.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace {

constexpr size_t kArenaChunk = 64 << 10;

struct Split {
  bool hasFolder;
  std::u16string_view folder, leaf;
};

// Leading '/' are left out, as in joining the path to the output folder: "/a" is the file "a".
Split SplitPath(const std::u16string& text) {
  std::u16string_view all(text);
  all.remove_prefix(std::min(all.find_first_not_of(u'/'), all.size()));
  const size_t slash = all.rfind(u'/');
  if (slash == std::u16string_view::npos) return {false, {}, all};
  return {true, all.substr(0, slash), all.substr(slash + 1)};
}

// True when `name` is exactly `text` and all of it ASCII.
bool AsciiEqual(std::u16string_view text, std::string_view name, size_t* at) {
  if (*at + text.size() > name.size()) return false;
  for (char16_t c : text) {
    const auto b = static_cast<unsigned char>(name[(*at)++]);
    if (b >= 0x80 || c != b) return false;
  }
  return true;
}

}  // namespace

ArchivePaths::ArchivePaths() { Clear(); }
ArchivePaths::~ArchivePaths() = default;
ArchivePaths::ArchivePaths(ArchivePaths&&) noexcept = default;
ArchivePaths& ArchivePaths::operator=(ArchivePaths&&) noexcept = default;

void ArchivePaths::Clear() {
  m_chunks.clear();
  m_count = 0;
  m_live = 0;
  m_table.assign(64, 0);
  m_folders.clear();
  m_folderTexts.clear();
  m_folderTexts.emplace_back();  // kNoFolder
  m_lastFolder = kNoFolder;
  m_arena.clear();
  m_arenaUsed = m_arenaSize = 0;
}

ArchivePaths::Key ArchivePaths::Finish(uint32_t folder, std::u16string_view leaf) {
  const size_t h = std::hash<std::u16string_view>()(leaf) ^ (folder * 0x9E3779B97F4A7C15ull);
  return {folder, leaf, static_cast<uint32_t>(h ^ (h >> 32))};
}

bool ArchivePaths::LookUp(const FPath& relative, Key* key) const {
  const Split split = SplitPath(relative.Text());
  uint32_t folder = kNoFolder;
  if (split.hasFolder) {
    if (m_lastFolder != kNoFolder && m_folderTexts[m_lastFolder] == split.folder) {
      folder = m_lastFolder;
    } else {
      const auto found = m_folders.find(split.folder);
      if (found == m_folders.end()) return false;
      folder = found->second;
    }
  }
  *key = Finish(folder, split.leaf);
  return true;
}

ArchivePaths::Key ArchivePaths::Intern(const FPath& relative) {
  const Split split = SplitPath(relative.Text());
  uint32_t folder = kNoFolder;
  if (split.hasFolder) {
    if (m_lastFolder != kNoFolder && m_folderTexts[m_lastFolder] == split.folder) {
      folder = m_lastFolder;
    } else {
      const auto found = m_folders.find(split.folder);
      if (found != m_folders.end()) {
        folder = found->second;
      } else {
        folder = static_cast<uint32_t>(m_folderTexts.size());
        m_folderTexts.emplace_back(split.folder);
        m_folders.emplace(m_folderTexts.back(), folder);
      }
    }
    m_lastFolder = folder;
  }
  return Finish(folder, split.leaf);
}

uint32_t ArchivePaths::Slot(const Key& key) const {
  const size_t mask = m_table.size() - 1;
  for (size_t slot = key.hash & mask;; slot = (slot + 1) & mask) {
    const Index held = m_table[slot];
    if (held == 0) return static_cast<uint32_t>(slot);
    const Entry& e = At(held - 1);
    if (e.live && e.hash == key.hash && e.folder == key.folder &&
        std::u16string_view(e.leaf, e.leafLength) == key.leaf) {
      return static_cast<uint32_t>(slot);
    }
  }
}

ArchivePaths::Index ArchivePaths::Find(const FPath& relative) const {
  Key key;
  if (!LookUp(relative, &key)) return kNone;
  const Index held = m_table[Slot(key)];
  return held == 0 ? kNone : held - 1;
}

const char* ArchivePaths::Store(const void* data, size_t bytes) {
  m_arenaUsed = (m_arenaUsed + 1) & ~size_t{1};  // UTF-16 text wants even addresses
  if (m_arena.empty() || m_arenaUsed + bytes > m_arenaSize) {
    m_arenaSize = std::max(kArenaChunk, bytes);
    m_arena.push_back(std::make_unique<char[]>(m_arenaSize));
    m_arenaUsed = 0;
  }
  char* at = m_arena.back().get() + m_arenaUsed;
  if (bytes > 0) std::memcpy(at, data, bytes);
  m_arenaUsed += bytes;
  return at;
}

bool ArchivePaths::PathIsName(uint32_t folder, std::u16string_view leaf,
                              std::string_view name) const {
  size_t at = 0;
  if (folder != kNoFolder) {
    if (!AsciiEqual(m_folderTexts[folder], name, &at)) return false;
    if (at >= name.size() || name[at++] != '/') return false;
  }
  return AsciiEqual(leaf, name, &at) && at == name.size();
}

void ArchivePaths::Grow() {
  std::vector<Index> old(m_table.size() * 2, 0);
  old.swap(m_table);
  const size_t mask = m_table.size() - 1;
  for (const Index held : old) {
    if (held == 0 || !At(held - 1).live) continue;
    size_t slot = At(held - 1).hash & mask;
    while (m_table[slot] != 0) slot = (slot + 1) & mask;
    m_table[slot] = held;
  }
}

ArchivePaths::Index ArchivePaths::Record(const FPath& relative, std::string_view name) {
  Key key = Intern(relative);
  uint32_t slot = Slot(key);
  Index index;
  if (m_table[slot] != 0) {
    index = m_table[slot] - 1;
  } else {
    // Erased records still take their slots until the table grows.
    if ((m_count + 1) * 2 > m_table.size()) {
      Grow();
      slot = Slot(key);
    }
    if (m_count >> kChunkBits >= m_chunks.size()) {
      m_chunks.push_back(std::make_unique<Entry[]>(size_t{1} << kChunkBits));
    }
    index = m_count++;
    Entry& e = At(index);
    e.leaf = reinterpret_cast<const char16_t*>(
        Store(key.leaf.data(), key.leaf.size() * sizeof(char16_t)));
    e.leafLength = static_cast<uint32_t>(key.leaf.size());
    e.folder = key.folder;
    e.hash = key.hash;
    e.live = true;
    m_table[slot] = index + 1;
    ++m_live;
  }
  Entry& e = At(index);
  e.counted = false;
  if (PathIsName(e.folder, std::u16string_view(e.leaf, e.leafLength), name)) {
    e.name = nullptr;
    e.nameLength = 0;
  } else if (e.name == nullptr || std::string_view(e.name, e.nameLength) != name) {
    e.name = Store(name.data(), name.size());
    e.nameLength = static_cast<uint32_t>(name.size());
  }
  return index;
}

bool ArchivePaths::SameName(Index index, std::string_view name) const {
  const Entry& e = At(index);
  if (e.name == nullptr) {
    return PathIsName(e.folder, std::u16string_view(e.leaf, e.leafLength), name);
  }
  return std::string_view(e.name, e.nameLength) == name;
}

bool ArchivePaths::Counted(Index index) const { return At(index).counted; }

void ArchivePaths::SetCounted(Index index, bool counted) { At(index).counted = counted; }

void ArchivePaths::Erase(const FPath& relative) {
  const Index index = Find(relative);
  if (index == kNone) return;
  // The slot keeps pointing at the dead record, so that probes go on past it.
  At(index).live = false;
  --m_live;
}
