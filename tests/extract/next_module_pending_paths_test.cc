// The index of pending NEXT paths must name the same last file to wait for as comparing a new
// path with every pending one: the same path, or one above or below it, and nothing else (a
// name that only begins like another is no folder of it).
#include "extract/next_module_pending_paths.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <utility>

namespace {

bool Overlap(const std::u16string& a, const std::u16string& b) {
  const std::u16string& shorter = a.size() <= b.size() ? a : b;
  const std::u16string& longer = a.size() <= b.size() ? b : a;
  if (longer.compare(0, shorter.size(), shorter) != 0) return false;
  return longer.size() == shorter.size() || longer[shorter.size()] == u'/';
}

TEST(PendingPaths, NamesTheLastOverlappingFile) {
  struct Case {
    std::vector<std::u16string> pending;  // sequence numbers 1, 2, ...
    std::u16string path;
    uint64_t last;
  };
  const Case cases[] = {
      {{u"/o/a/b", u"/o/c"}, u"/o/a/b", 1},   // the same file
      {{u"/o/a/b", u"/o/c"}, u"/o/a", 1},     // a file where a folder of pending files is
      {{u"/o/a", u"/o/c"}, u"/o/a/b/c", 1},   // below a pending file
      {{u"/o/a/b", u"/o/ab"}, u"/o/a", 1},    // "ab" is no file below "a"
      {{u"/o/ab", u"/o/a.b"}, u"/o/a", 0},
      {{u"/o/a/x", u"/o/a/y", u"/o/b"}, u"/o/a", 2},
      {{u"/o/a", u"/o/a", u"/o/b"}, u"/o/a", 2},
      {{}, u"/o/a", 0},
  };
  for (const Case& c : cases) {
    PendingPaths paths;
    for (size_t i = 0; i < c.pending.size(); ++i) paths.Add(c.pending[i], i + 1);
    EXPECT_EQ(paths.LastOverlapping(c.path), c.last)
        << std::string(c.path.begin(), c.path.end());
  }
}

TEST(PendingPaths, AgreesWithComparingEveryPendingFileWhileFilesComeAndGo) {
  std::mt19937 rng(7);
  const auto below = [&rng](uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
  };
  const char16_t* const parts[] = {u"a", u"b", u"ab", u"a.b", u"c"};
  PendingPaths paths;
  std::deque<std::pair<std::u16string, uint64_t>> pending;
  uint64_t sequence = 0;
  for (int step = 0; step < 20000; ++step) {
    std::u16string path = u"/out";
    for (uint32_t d = 0, depth = 1 + below(4); d < depth; ++d) {
      path += u'/';
      path += parts[below(5)];
    }
    uint64_t expected = 0;
    for (const auto& [p, s] : pending)
      if (Overlap(p, path)) expected = s;
    ASSERT_EQ(paths.LastOverlapping(path), expected) << step;
    // Settled in order: up to the last overlapping file, and now and then a few more.
    size_t settle = 0;
    while (settle < pending.size() && pending[settle].second <= expected) ++settle;
    if (below(3) == 0) settle = std::min(pending.size(), settle + below(4));
    for (; settle > 0; --settle) {
      paths.Remove(pending.front().first, pending.front().second);
      pending.pop_front();
    }
    paths.Add(path, ++sequence);
    pending.emplace_back(path, sequence);
  }
}

}  // namespace
