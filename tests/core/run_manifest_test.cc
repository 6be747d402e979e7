// The manifest's CSV as WriteRunManifest writes it from a collector fed directly: times in UTC
// as gmtime gives them across leap days, the ends of years 0 and 9999 and before 1970; rows in
// the byte order of their paths' UTF-8, also where the paths share a long start, one is the
// start of another, or they hold characters whose UTF-16 order differs from their UTF-8 order.
#include "core/run_manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The data rows of the CSV at `file`, each without its line end (no field here holds one).
std::vector<std::string> Rows(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> rows;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

// Writes the manifest of a collector that recorded `paths` (below /out, in that order), each
// empty and with `times` as its access and modification time, and answers its rows.
std::vector<std::string> ManifestOf(const std::vector<std::u16string>& paths, int64_t times) {
  FileManifest files(FPath(u"/out"), FPath(u"/backup"));
  for (const std::u16string& path : paths) {
    auto writing = files.Begin(FPath(u"/out/" + path), false, 0, {"app", FPath(), ""});
    writing->SetTimes(times, times);
    files.Finish(std::move(writing));
  }
  forge::TempDir tmp;
  std::string error;
  EXPECT_TRUE(WriteRunManifest(FPath::FromUtf8((tmp / "m.csv").string()), files, {}, false,
                               &error))
      << error;
  return Rows(tmp / "m.csv");
}

TEST(RunManifest, TimesAreWrittenAsGmtimeGivesThem) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-86401, "1969-12-30T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      {4107542399, "2100-02-28T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},
      {-2203891200, "1900-03-01T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62162035201, "0000-02-29T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      // Outside years 0-9999, the year as many digits as it takes.
      {253402300800, "10000-01-01T00:00:00Z"},
      {-62167219201, "-001-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::string> rows = ManifestOf({u"a"}, c.seconds);
    ASSERT_EQ(rows.size(), 1u);
    const std::string times = std::string(",") + c.text + "," + c.text + ",";
    EXPECT_NE(rows[0].find(times), std::string::npos) << rows[0];
  }
}

TEST(RunManifest, RowsFollowTheByteOrderOfTheirPaths) {
  const std::u16string deep = u"com.app/com.app/files/cache/images/thumbnails/";
  const std::vector<std::u16string> paths = {
      deep + u"item_000200.jpg",
      deep + u"item_000100.jpg",
      deep + u"item_0001",  // the start of the one above
      deep + u"item_000100.jpg.bak",
      deep + u"item_000100.jpf",  // differs after the first eight bytes past the shared start
      deep + u"z",
      deep + u"\u00e9t\u00e9",   // U+00E9: C3 A9 in UTF-8, after 'z'
      deep + u"\U0001F600",      // a surrogate pair in UTF-16, below U+FFFD there, above in UTF-8
      deep + u"\uFFFD",
      u"com.app/com.app/databases/main.db",
      deep.substr(0, deep.size() - 1),  // the folder's name as a file's: before all inside it
  };
  std::vector<std::string> expected;
  for (const std::u16string& path : paths) expected.push_back(FPath(path).ToUtf8());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> listed;
  for (const std::string& row : ManifestOf(paths, 1600000000)) {
    listed.push_back(row.substr(0, row.find(',')));
  }
  EXPECT_EQ(listed, expected);
}

}  // namespace
