// The paths of the listed files still pending in a NEXT module's run, so that a new file finds
// the last pending one it must wait for without comparing itself with every pending file: the
// same path, or a path above or below it (a file and a folder of one name). Paths are canonical
// (components joined by '/', no empty or "." ones), each pending file known by its sequence
// number, which grows as files are handed over and which they are settled in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class PendingPaths {
 public:
  // A file handed over; `sequence` is larger than that of every file added before.
  void Add(const std::u16string& path, uint64_t sequence);
  // The sequence number of the last pending file whose path is `path` or lies above or below
  // it; 0 when there is none.
  uint64_t LastOverlapping(const std::u16string& path) const;
  // The file settled: it no longer holds anything up.
  void Remove(const std::u16string& path, uint64_t sequence);

  // A path, or a folder above one, with its hash: the hashes of a path's folders come on the
  // way to the path's own, so a lookup neither copies nor hashes a folder again.
  struct Key {
    std::u16string_view text;
    size_t hash;
  };

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(const std::u16string& path) const noexcept;
    size_t operator()(const Key& key) const noexcept { return key.hash; }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const std::u16string& a, const std::u16string& b) const { return a == b; }
    bool operator()(const Key& a, const std::u16string& b) const { return a.text == b; }
    bool operator()(const std::u16string& a, const Key& b) const { return a == b.text; }
  };
  using Map = std::unordered_map<std::u16string, uint64_t, Hash, Equal>;
  // By path, the last file at it; by folder, the last file below it.
  Map m_files, m_below;
};
