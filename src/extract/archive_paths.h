// ArchivePaths: the file entries placed from one open archive, by their path below the output
// folder (leading '/' left out, as in joining it to the folder): the entry name each was written
// from and whether it was counted. An archive may hold tens of thousands of entries, so a record
// is kept small: its folder is interned (the entries of a folder mostly come one after another),
// the last component lies in a shared arena, and the name is kept only when it is not the path
// itself in ASCII. Lookups compare whole paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/fpath.h"

class ArchivePaths {
 public:
  using Index = uint32_t;
  static constexpr Index kNone = UINT32_MAX;

  ArchivePaths();
  ~ArchivePaths();
  ArchivePaths(const ArchivePaths&) = delete;
  ArchivePaths& operator=(const ArchivePaths&) = delete;
  ArchivePaths(ArchivePaths&&) noexcept;
  ArchivePaths& operator=(ArchivePaths&&) noexcept;

  // The record of `relative`, or kNone.
  Index Find(const FPath& relative) const;
  bool Contains(const FPath& relative) const { return Find(relative) != kNone; }
  // Records `relative` as written from the entry `name`, not counted (yet); a record of the
  // same path is overwritten. The index stays valid until the path is erased or all cleared.
  Index Record(const FPath& relative, std::string_view name);
  // Whether the record was made from an entry of exactly this name.
  bool SameName(Index index, std::string_view name) const;
  bool Counted(Index index) const;
  void SetCounted(Index index, bool counted);
  // Forgets `relative` (nothing when it is not recorded).
  void Erase(const FPath& relative);
  void Clear();
  size_t size() const { return m_live; }

 private:
  struct Entry {
    const char16_t* leaf = nullptr;  // the last component, in the arena
    const char* name = nullptr;      // in the arena; null when the name is the path in ASCII
    uint32_t leafLength = 0;
    uint32_t nameLength = 0;
    uint32_t folder = 0;  // kNoFolder, or an index into m_folderTexts
    uint32_t hash = 0;
    bool counted = false;
    bool live = false;
  };
  struct Key {
    uint32_t folder;
    std::u16string_view leaf;
    uint32_t hash;
  };
  // The key of `relative`; false when its folder was never interned (so it is not recorded).
  bool LookUp(const FPath& relative, Key* key) const;
  // The key of `relative`, its folder interned when new.
  Key Intern(const FPath& relative);
  static Key Finish(uint32_t folder, std::u16string_view leaf);
  uint32_t Slot(const Key& key) const;  // the table slot holding it, or the empty one it would take
  const Entry& At(Index index) const { return m_chunks[index >> kChunkBits][index & kChunkMask]; }
  Entry& At(Index index) { return m_chunks[index >> kChunkBits][index & kChunkMask]; }
  const char* Store(const void* data, size_t bytes);
  // A path without '/' has no folder part; "/a" has the empty one.
  static constexpr uint32_t kNoFolder = 0;
  bool PathIsName(uint32_t folder, std::u16string_view leaf, std::string_view name) const;
  void Grow();

  static constexpr unsigned kChunkBits = 12;
  static constexpr Index kChunkMask = (Index{1} << kChunkBits) - 1;
  std::vector<std::unique_ptr<Entry[]>> m_chunks;
  Index m_count = 0;  // records made, erased ones included
  size_t m_live = 0;
  std::vector<Index> m_table;  // record index + 1 per slot, 0 when empty; a power of two
  // The folder parts as UTF-16 text, each interned once (index 0 unused: kNoFolder).
  std::deque<std::u16string> m_folderTexts;
  std::unordered_map<std::u16string_view, uint32_t> m_folders;
  uint32_t m_lastFolder = kNoFolder;  // the folder interned last
  std::vector<std::unique_ptr<char[]>> m_arena;
  size_t m_arenaUsed = 0, m_arenaSize = 0;
};
