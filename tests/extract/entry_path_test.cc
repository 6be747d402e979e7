// How entry names become paths below the output folder.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "archive_test_util.h"
#include "base/codepage.h"
#include "forge/temp_dir.h"

namespace {

using namespace archive_test;
using forge::TarEntry;
using forge::TarFormat;

const std::string kLong = std::string(60, 'd') + "/" + std::string(70, 'e') + "/f.txt";

TEST(EntryPath, NamesMapToSanitisedPathsInsideTheOutputFolder) {
  struct Case {
    std::string name;
    std::string written;  // relative to the output folder; empty: skipped
  } cases[] = {
      {"/abs/a.txt", "abs/a.txt"},
      {"//two/lead.txt", "two/lead.txt"},
      {"./b.txt", "b.txt"},
      {"ab:c?.txt", "ab_c_.txt"},
      {"a:b.txt", "a:b.txt"},  // a colon second is taken for a drive prefix
      {"back\\slash.txt", "back/slash.txt"},
      {"quote\"<|>.txt", "quote____.txt"},
      {"\xE5\xBE\xAE\xE4\xBF\xA1/\xE8\x81\x8A.txt", "\xE5\xBE\xAE\xE4\xBF\xA1/\xE8\x81\x8A.txt"},
      {"\xFF\xFEraw.txt", "\xEF\xBF\xBD\xEF\xBF\xBDraw.txt"},  // not UTF-8: U+FFFD per bad byte
      {kLong, kLong},
      {"../escape.txt", ""},
      {"in/../../escape2.txt", ""},
      {"in/..", ""},
      {"/", ""},
  };
  for (TarFormat format : {TarFormat::Ustar, TarFormat::Pax, TarFormat::GnuTar}) {
    SCOPED_TRACE(static_cast<int>(format));
    forge::TempDir tmp;
    // The output folder sits two levels down, so an escape would land inside tmp.
    const fs::path out = tmp / "x" / "out";
    std::vector<TarEntry> entries;
    std::map<std::string, std::string> expected;
    for (const Case& c : cases) {
      entries.push_back(TarEntry::File(c.name, "data of " + c.name));
      if (!c.written.empty()) expected["x/out/" + c.written] = "data of " + c.name;
    }
    ArchiveExtractor extractor;
    uint64_t n = ExtractViaFile(extractor, tmp / "a.tar", format, entries, out);
    EXPECT_EQ(n, expected.size());
    expected["a.tar"] = ReadAll(tmp / "a.tar");
    EXPECT_EQ(Tree(tmp.path()), expected);
  }
}

TEST(EntryPath, NarrowNamesInTheAnsiCodePageWhenNotUtf8) {
  PinAnsiCodePage("GBK");
  const std::string gbk = "\xCE\xA2\xD0\xC5/a?.txt";  // 微信/a?.txt in GBK
  struct Case {
    bool utf8Names;
    std::u16string path;
  } cases[] = {
      {false, u"\u5FAE\u4FE1/a_.txt"},
      {true, u"\u03A2\uFFFD\uFFFD/a_.txt"},  // the same bytes read as UTF-8
  };
  for (const Case& c : cases) {
    forge::TempDir tmp;
    ASSERT_TRUE(forge::WriteTarFile(tmp / "a.tar", TarFormat::Ustar, {TarEntry::File(gbk, "x")}));
    ArchiveExtractor extractor;
    extractor.utf8Names = c.utf8Names;
    ASSERT_TRUE(extractor.OpenFile(P(tmp / "a.tar")));
    std::u16string seen;
    extractor.ExtractEntries(P(tmp / "out"),
                             [&](FPath& p) {
                               seen = p.Text();
                               return false;
                             },
                             {});
    EXPECT_EQ(seen, c.path) << c.utf8Names;
  }
  PinAnsiCodePage("");
}

// Some formats carry only a wide name; in a locale that cannot hold it there is no narrow one.
TEST(EntryPath, WideNameFallbackKeepsALeadingDot) {
  struct Case {
    const wchar_t* wide;
    std::u16string path;
  } cases[] = {
      {L"\u00FC/.nomedia", u"\u00FC/.nomedia"}, {L".\u00FCnomedia", u".\u00FCnomedia"},
      {L"./\u00FC.txt", u"\u00FC.txt"},         {L"/\u00FC.txt", u"\u00FC.txt"},
      {L"\u00FC\\a?b", u"\u00FC/a_b"},          {L"\U0001F600.txt", u"\U0001F600.txt"},
  };
  const std::string locale = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C");
  for (const Case& c : cases) {
    ArchiveExtractor extractor;
    struct archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname_w(entry, c.wide);
    extractor.entry = entry;
    ASSERT_EQ(archive_entry_pathname(entry), nullptr) << "the name must have no narrow form here";
    EXPECT_EQ(extractor.EntryPath().Text(), c.path);
    extractor.entry = nullptr;
    archive_entry_free(entry);
  }
  std::setlocale(LC_CTYPE, locale.c_str());
}

TEST(ReRootToModule, OnlyAFirstFolderThatEndsWithTheModuleNameMoves) {
  struct Case {
    std::u16string root, in, out;
  } cases[] = {
      {u"com.foo", u"xcom.foo/files/a", u"com.foo/files/a"},
      {u"com.foo", u"ab.com.foo/x", u"com.foo/x"},
      {u"com.foo", u"xcom.foo/", u"com.foo"},
      {u"com.foo", u"com.foo/files/a", u"com.foo/files/a"},
      {u"com.foo", u"data/com.foo/a", u"data/com.foo/a"},
      {u"com.foo", u"xcom.fo/a", u"xcom.fo/a"},
      {u"com.foo", u"xcom.foo", u"xcom.foo"},
      {u"com.foo", u"a.txt", u"a.txt"},
      {u"com.foo", u"", u""},
      {u"", u"dir/a", u"dir/a"},  // no root: nothing is stripped
  };
  for (const Case& c : cases) {
    FPath path(c.in);
    EXPECT_TRUE(ReRootToModule(FPath(c.root), path));
    EXPECT_EQ(path.Text(), c.out) << std::string(c.in.begin(), c.in.end());
  }
}

TEST(ReRootToModule, AppliesToPipedModulesAndNeverLeadsOutside) {
  struct Case {
    std::string module;
    std::vector<std::string> names;              // each entry holds its own name
    std::map<std::string, std::string> written;  // path below the output folder -> contents
  } cases[] = {
      {"com.foo",
       {"xcom.foo/files/a", "com.foo/files/b", "data/com.foo/c", "d.txt"},
       {{"com.foo/files/a", "xcom.foo/files/a"},
        {"com.foo/files/b", "com.foo/files/b"},
        {"data/com.foo/c", "data/com.foo/c"},
        {"d.txt", "d.txt"}}},
      // A module named ".." would turn x../evil.txt into ../evil.txt; its root is the cleaned
      // folder name "__", so the entry keeps its own name inside the output folder.
      {"..", {"x../evil.txt", "ok.txt"}, {{"x../evil.txt", "x../evil.txt"}, {"ok.txt", "ok.txt"}}},
  };
  for (const Case& c : cases) {
    forge::TempDir tmp;
    std::vector<TarEntry> entries;
    for (const std::string& name : c.names) entries.push_back(TarEntry::File(name, name));
    std::map<std::string, std::string> expected;
    for (const auto& [path, data] : c.written) expected["x/out/" + path] = data;
    auto extractor = ArchiveExtractor::ForBackupHandler();
    uint64_t n = ExtractViaPipe(extractor, TarProducer(TarFormat::Ustar, entries), c.module,
                                tmp / "x" / "out");
    EXPECT_EQ(n, c.written.size());
    EXPECT_EQ(Tree(tmp.path()), expected);
  }
}

}  // namespace
