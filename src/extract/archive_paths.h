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
  // A record: where its item lies in the arena, its folder and its hash; 16 bytes. The item is
  // the last component's length and text (one byte a character when all of it is ASCII, else
  // its UTF-16 code units), then, when the name is not the path, the name's length and bytes.
  struct Entry {
    uint32_t at = 0;      // the item's offset in the arena, low 32 bits
    uint32_t folder = 0;  // kNoFolder, or an index into m_folderTexts
    uint32_t hash = 0;
    uint8_t atHigh = 0;   // the offset's bits above 32
    uint8_t flags = 0;
  };
  static constexpr uint8_t kLive = 1, kCounted = 2, kAsciiLeaf = 4, kHasName = 8;
  struct Key {
    uint32_t folder;
    std::u16string_view leaf;
    uint32_t hash;
  };
  // What an item holds, read back.
  struct Item {
    const char* leaf;
    size_t leafUnits;  // characters
    bool ascii;
    std::string_view name;  // when kHasName
  };
  // The interned folder of that text, or kNoFolder when it was never interned.
  uint32_t FolderOf(std::u16string_view text) const;
  // The key of `relative`; false when its folder was never interned (so it is not recorded).
  bool LookUp(const FPath& relative, Key* key) const;
  // The key of `relative`, its folder interned when new.
  Key Intern(const FPath& relative);
  static Key Finish(uint32_t folder, std::u16string_view leaf);
  uint32_t Slot(const Key& key) const;  // the table slot holding it, or the empty one it would take
  const Entry& At(Index index) const { return m_chunks[index >> kChunkBits][index & kChunkMask]; }
  Entry& At(Index index) { return m_chunks[index >> kChunkBits][index & kChunkMask]; }
  Item ItemOf(const Entry& e) const;
  bool LeafIs(const Entry& e, std::u16string_view leaf) const;
  // Writes an item for `leaf` (and `name` unless null) and points `e` at it.
  void StoreItem(Entry& e, std::u16string_view leaf, const std::string_view* name);
  char* Reserve(size_t bytes, uint64_t* offset);
  const char* Address(uint64_t offset) const;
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
  // The arena: pages of kPageBytes addressed by one offset; an item larger than a page gets
  // pages of its own, in one piece.
  static constexpr unsigned kPageBits = 16;
  static constexpr size_t kPageBytes = size_t{1} << kPageBits;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  std::vector<char*> m_pages;
  uint64_t m_arenaEnd = 0;  // where the next item goes
  size_t m_pageRoom = 0;    // and how much room the pages have after it
};
