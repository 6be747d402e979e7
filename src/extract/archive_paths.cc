/*
 * Remembers the paths recorded for one archive, together with the entry name behind each, and
 * keeps them compact. A path is split into a folder, whose text is stored once and numbered, and a
 * leaf, stored in a paged byte arena. Records are found through an open-addressed hash table with
 * linear probing, whose slots hold a record's index plus one, so that 0 means empty. Record adds
 * or renews a path, Find and Erase look it up by the same key, and SameName and the counted flag
 * work on the index Record or Find returned. Clear invalidates every index and starts afresh.
 */
#include "extract/archive_paths.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// Both views point into the text that was split, so they must not outlive it. With hasFolder set
// the folder is never empty, since leading slashes are gone: "/a/b/c.txt" gives "a/b" and "c.txt".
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
  // Compares from *at on and moves *at past the match, so that calls can be chained over folder,
  // slash and leaf. After a mismatch *at may stand midway and is of no further use.
  if (*at + text.size() > name.size()) return false;
  for (char16_t c : text) {
    const auto b = static_cast<unsigned char>(name[(*at)++]);
    if (b >= 0x80 || c != b) return false;
  }
  return true;
}

// Seven bits a byte, lowest first, the high bit set on all but the last: 300 becomes 0xAC 0x02,
// and lengths below 128 take one byte.
void PutLength(char*& out, size_t n) {
  for (; n >= 0x80; n >>= 7) *out++ = static_cast<char>(0x80 | (n & 0x7F));
  *out++ = static_cast<char>(n);
}

// Leaves `in` on the first byte after the length. There is no bound check, so it must start where
// PutLength wrote.
size_t GetLength(const char*& in) {
  size_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*in++);
    n |= static_cast<size_t>(b & 0x7F) << shift;
    if (b < 0x80) return n;
  }
}

constexpr size_t kLengthBytes = 10;  // the most a length takes

}  // namespace

ArchivePaths::ArchivePaths() { Clear(); }
ArchivePaths::~ArchivePaths() = default;
// A moved-from object needs Clear before further use, because Slot cannot probe a table without
// slots.
ArchivePaths::ArchivePaths(ArchivePaths&&) noexcept = default;
ArchivePaths& ArchivePaths::operator=(ArchivePaths&&) noexcept = default;

void ArchivePaths::Clear() {
  m_chunks.clear();
  m_count = 0;
  m_live = 0;
  // The size must stay a power of two, since Slot and Grow wrap with size - 1 as a mask; Grow
  // keeps this by doubling.
  m_table.assign(64, 0);
  m_folders.clear();
  m_folderTexts.clear();
  m_folderTexts.emplace_back();  // kNoFolder
  m_lastFolder = kNoFolder;
  m_blocks.clear();
  m_pages.clear();
  m_arenaEnd = 0;
  m_pageRoom = 0;
}

ArchivePaths::Key ArchivePaths::Finish(uint32_t folder, std::u16string_view leaf) {
  // The upper half is folded into the lower because the table picks slots by the low bits of the
  // 32-bit hash.
  const size_t h = std::hash<std::u16string_view>()(leaf) ^ (folder * 0x9E3779B97F4A7C15ull);
  return {folder, leaf, static_cast<uint32_t>(h ^ (h >> 32))};
}

uint32_t ArchivePaths::FolderOf(std::u16string_view text) const {
  // Successive paths often share a folder, so the one interned last is compared first and the map
  // search saved.
  if (m_lastFolder != kNoFolder && m_folderTexts[m_lastFolder] == text) return m_lastFolder;
  const auto found = m_folders.find(text);
  return found == m_folders.end() ? kNoFolder : found->second;
}

bool ArchivePaths::LookUp(const FPath& relative, Key* key) const {
  const Split split = SplitPath(relative.Text());
  uint32_t folder = kNoFolder;
  if (split.hasFolder) {
    folder = FolderOf(split.folder);
    // A folder never interned holds no record, so the search ends here without adding the folder.
    if (folder == kNoFolder) return false;
  }
  *key = Finish(folder, split.leaf);
  return true;
}

ArchivePaths::Key ArchivePaths::Intern(const FPath& relative) {
  const Split split = SplitPath(relative.Text());
  uint32_t folder = kNoFolder;
  if (split.hasFolder) {
    folder = FolderOf(split.folder);
    if (folder == kNoFolder) {
      folder = static_cast<uint32_t>(m_folderTexts.size());
      m_folderTexts.emplace_back(split.folder);
      m_folders.emplace(m_folderTexts.back(), folder);
    }
    m_lastFolder = folder;
  }
  return Finish(folder, split.leaf);
}

// Hands out contiguous room, so an item can be read through one pointer. When the current pages
// are too short, their rest is left unused and a new block begins on a page boundary; an item one
// byte longer than a page gets a block of two pages. Blocks never move, so addresses stay valid
// until Clear.
char* ArchivePaths::Reserve(size_t bytes, uint64_t* offset) {
  if (bytes > m_pageRoom) {
    const size_t pages = std::max<size_t>(1, (bytes + kPageBytes - 1) / kPageBytes);
    m_blocks.push_back(std::make_unique<char[]>(pages * kPageBytes));
    m_arenaEnd = static_cast<uint64_t>(m_pages.size()) << kPageBits;
    for (size_t i = 0; i < pages; ++i) m_pages.push_back(m_blocks.back().get() + i * kPageBytes);
    m_pageRoom = pages * kPageBytes;
  }
  *offset = m_arenaEnd;
  m_arenaEnd += bytes;
  m_pageRoom -= bytes;
  return const_cast<char*>(Address(*offset));
}

const char* ArchivePaths::Address(uint64_t offset) const {
  return m_pages[offset >> kPageBits] + (offset & (kPageBytes - 1));
}

// Writes the leaf's length in characters, the leaf, and then, if given, the name's length and
// bytes. An ASCII leaf takes one byte a character, any other keeps its UTF-16 units. Live and
// counted flags survive a rewrite.
void ArchivePaths::StoreItem(Entry& e, std::u16string_view leaf, const std::string_view* name) {
  const bool ascii =
      std::all_of(leaf.begin(), leaf.end(), [](char16_t c) { return c < 0x80; });
  const size_t leafBytes = ascii ? leaf.size() : leaf.size() * sizeof(char16_t);
  size_t bytes = kLengthBytes + leafBytes;
  if (name != nullptr) bytes += kLengthBytes + name->size();
  uint64_t offset = 0;
  char* const start = Reserve(bytes, &offset);
  char* out = start;
  PutLength(out, leaf.size());
  if (ascii) {
    for (const char16_t c : leaf) *out++ = static_cast<char>(c);
  } else if (!leaf.empty()) {
    std::memcpy(out, leaf.data(), leafBytes);
    out += leafBytes;
  }
  if (name != nullptr) {
    PutLength(out, name->size());
    if (!name->empty()) std::memcpy(out, name->data(), name->size());
    out += name->size();
  }
  // The room reserved for the lengths and not taken goes back.
  const size_t unused = bytes - static_cast<size_t>(out - start);
  // A five-letter ASCII leaf without a name reserves 15 bytes, uses 6 and returns 9.
  m_arenaEnd -= unused;
  m_pageRoom += unused;
  e.at = static_cast<uint32_t>(offset);
  e.atHigh = static_cast<uint8_t>(offset >> 32);
  e.flags = static_cast<uint8_t>((e.flags & (kLive | kCounted)) | (ascii ? kAsciiLeaf : 0) |
                                 (name != nullptr ? kHasName : 0));
}

ArchivePaths::Item ArchivePaths::ItemOf(const Entry& e) const {
  const char* in = Address(e.at | (static_cast<uint64_t>(e.atHigh) << 32));
  Item item;
  item.leafUnits = GetLength(in);
  item.ascii = (e.flags & kAsciiLeaf) != 0;
  item.leaf = in;
  in += item.ascii ? item.leafUnits : item.leafUnits * sizeof(char16_t);
  if (e.flags & kHasName) {
    const size_t length = GetLength(in);
    item.name = std::string_view(in, length);
  }
  return item;
}

bool ArchivePaths::LeafIs(const Entry& e, std::u16string_view leaf) const {
  const Item item = ItemOf(e);
  if (item.leafUnits != leaf.size()) return false;
  if (!item.ascii) {
    // The units follow a length of variable size and may be unaligned, hence the bytewise
    // comparison.
    return leaf.empty() || std::memcmp(item.leaf, leaf.data(), leaf.size() * sizeof(char16_t)) == 0;
  }
  for (size_t i = 0; i < leaf.size(); ++i) {
    if (leaf[i] != static_cast<unsigned char>(item.leaf[i])) return false;
  }
  return true;
}

// Gives the slot of the live record with this key, or else the empty slot where it would go. The
// loop ends only because the table always keeps empty slots.
uint32_t ArchivePaths::Slot(const Key& key) const {
  const size_t mask = m_table.size() - 1;
  for (size_t slot = key.hash & mask;; slot = (slot + 1) & mask) {
    const Index held = m_table[slot];
    if (held == 0) return static_cast<uint32_t>(slot);
    const Entry& e = At(held - 1);
    if ((e.flags & kLive) && e.hash == key.hash && e.folder == key.folder && LeafIs(e, key.leaf)) {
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

bool ArchivePaths::PathIsName(uint32_t folder, std::u16string_view leaf,
                              std::string_view name) const {
  size_t at = 0;
  if (folder != kNoFolder) {
    if (!AsciiEqual(m_folderTexts[folder], name, &at)) return false;
    if (at >= name.size() || name[at++] != '/') return false;
  }
  return AsciiEqual(leaf, name, &at) && at == name.size();
}

// Dead records are dropped here. Live ones have distinct paths, so the first empty slot will do
// without comparing keys.
void ArchivePaths::Grow() {
  std::vector<Index> old(m_table.size() * 2, 0);
  old.swap(m_table);
  const size_t mask = m_table.size() - 1;
  for (const Index held : old) {
    if (held == 0 || !(At(held - 1).flags & kLive)) continue;
    size_t slot = At(held - 1).hash & mask;
    while (m_table[slot] != 0) slot = (slot + 1) & mask;
    m_table[slot] = held;
  }
}

// A path already live keeps its index but loses its counted flag, which the caller must set again.
// The name is stored only when it differs from the path: "a/b" for path "a/b" costs nothing,
// "./a/b" is kept.
ArchivePaths::Index ArchivePaths::Record(const FPath& relative, std::string_view name) {
  const Key key = Intern(relative);
  uint32_t slot = Slot(key);
  const bool isPath = PathIsName(key.folder, key.leaf, name);
  if (m_table[slot] != 0) {
    const Index index = m_table[slot] - 1;
    Entry& e = At(index);
    e.flags &= static_cast<uint8_t>(~kCounted);
    // Another name than the one kept: the record's item is written anew (the old one stays in
    // the arena until it is cleared; a path written twice under two names is rare).
    const Item item = ItemOf(e);
    const bool hadName = (e.flags & kHasName) != 0;
    if (isPath ? hadName : (!hadName || item.name != name)) {
      StoreItem(e, key.leaf, isPath ? nullptr : &name);
    }
    return index;
  }
  // Erased records still take their slots until the table grows; it stays at most 3/4 full.
  if ((m_count + 1) * 4 > m_table.size() * 3) {
    Grow();
    // Growing moved the records, so the slot found before no longer holds.
    slot = Slot(key);
  }
  if (m_count >> kChunkBits >= m_chunks.size()) {
    m_chunks.push_back(std::make_unique<Entry[]>(size_t{1} << kChunkBits));
  }
  const Index index = m_count++;
  Entry& e = At(index);
  e.folder = key.folder;
  e.hash = key.hash;
  e.flags = kLive;
  StoreItem(e, key.leaf, isPath ? nullptr : &name);
  m_table[slot] = index + 1;
  ++m_live;
  return index;
}

bool ArchivePaths::SameName(Index index, std::string_view name) const {
  const Entry& e = At(index);
  const Item item = ItemOf(e);
  if (e.flags & kHasName) return item.name == name;
  // A record without a name was made from the path in ASCII, its leaf kept one byte a character.
  size_t at = 0;
  if (e.folder != kNoFolder) {
    if (!AsciiEqual(m_folderTexts[e.folder], name, &at)) return false;
    if (at >= name.size() || name[at++] != '/') return false;
  }
  // A leaf kept as UTF-16 cannot be compared bytewise with the name, hence the ASCII test first.
  return item.ascii && name.substr(at) == std::string_view(item.leaf, item.leafUnits);
}

bool ArchivePaths::Counted(Index index) const { return (At(index).flags & kCounted) != 0; }

void ArchivePaths::SetCounted(Index index, bool counted) {
  Entry& e = At(index);
  e.flags = static_cast<uint8_t>(counted ? (e.flags | kCounted) : (e.flags & ~kCounted));
}

// Erasing an unknown path does nothing. Recording the path again later makes a new record with a
// new index.
void ArchivePaths::Erase(const FPath& relative) {
  const Index index = Find(relative);
  if (index == kNone) return;
  // The slot keeps pointing at the dead record, so that probes go on past it.
  At(index).flags &= static_cast<uint8_t>(~kLive);
  --m_live;
}
