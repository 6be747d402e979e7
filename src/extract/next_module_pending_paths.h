// The paths of the listed files still pending in a NEXT module's run, so that a new file finds
// the last pending one it must wait for without comparing itself with every pending file: the
// same path, or a path above or below it (a file and a folder of one name). Paths are canonical
// (components joined by '/', no empty or "." ones), each pending file known by its sequence
// number, which grows as files are handed over and which they are settled in.
#pragma once

#include <cstdint>
#include <functional>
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

 private:
  // Looked up by views of a path's folders, so that no lookup copies one.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::u16string_view path) const noexcept {
      return std::hash<std::u16string_view>{}(path);
    }
  };
  using Map = std::unordered_map<std::u16string, uint64_t, Hash, std::equal_to<>>;
  // By path, the last file at it; by folder, the last file below it.
  Map m_files, m_below;
};
