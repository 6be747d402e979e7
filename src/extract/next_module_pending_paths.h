// The paths of the listed files still pending in a NEXT module's run, so that a new file finds
// the last pending one it must wait for without comparing itself with every pending file: the
// same path, or a path above or below it (a file and a folder of one name). Paths are canonical
// (components joined by '/', no empty or "." ones), each pending file known by its sequence
// number, which grows as files are handed over and which they are settled in.
//
// Paths and folders are known by a 64-bit hash of their text, not the text itself: two that
// share a hash stand for each other, so a file may wait for one it does not overlap (a wait
// for nothing, the result the same), never the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class PendingPaths {
 public:
  // A file handed over; `sequence` is larger than that of every file added before.
  void Add(const std::u16string& path, uint64_t sequence);
  // The sequence number of the last pending file whose path is `path` or lies above or below
  // it (or shares a hash with such a path); 0 when there is none.
  uint64_t LastOverlapping(const std::u16string& path) const;
  // The file settled: it no longer holds anything up. Files are settled in the order of their
  // sequence numbers.
  void Remove(const std::u16string& path, uint64_t sequence);

 private:
  // The hashes are spread already: the map takes them as they are.
  struct Hash {
    size_t operator()(uint64_t hash) const noexcept { return static_cast<size_t>(hash); }
  };
  using Map = std::unordered_map<uint64_t, uint64_t, Hash>;
  // By path, the last file at it; by folder, the last file below it.
  Map m_files, m_below;
};
