// A decrypted manage.json read for what the extraction uses must show what JsonCpp's tree of
// the whole text shows of those members, damaged lists above all, with the same messages.
#include "extract/next_file_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "descriptors/descriptor_bytes.h"
#include "descriptors/json_records.h"
#include "descriptors/json_file.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

// A container where the extraction reads a scalar counts only as what it is.
Json::Value Scalar(const Json::Value& v) {
  if (v.isObject()) return "<object>";
  if (v.isArray()) return "<array>";
  return v;
}

// The members the extraction reads, where they are present.
Json::Value Used(const Json::Value& list) {
  if (!list.isArray()) return Scalar(list);
  Json::Value out(Json::arrayValue);
  for (const Json::Value& e : list) {
    Json::Value u(Json::objectValue);
    if (!e.isObject()) {
      out.append(Scalar(e));
      continue;
    }
    for (const char* name : {"fileName", "isUserTar"}) {
      if (e.isMember(name)) u[name] = Scalar(e[name]);
    }
    if (e.isMember("information")) {
      const Json::Value& info = e["information"];
      u["information"] = Scalar(info);
      if (info.isObject()) {
        Json::Value i(Json::objectValue);
        if (info.isMember("path")) i["path"] = Scalar(info["path"]);
        if (info.isMember("stat")) {
          const Json::Value& stat = info["stat"];
          i["stat"] = Scalar(stat);
          if (stat.isObject()) {
            Json::Value s(Json::objectValue);
            for (const char* record : {"st_atim", "st_mtim"}) {
              if (!stat.isMember(record)) continue;
              const Json::Value& t = stat[record];
              s[record] = Scalar(t);
              if (!t.isObject()) continue;
              Json::Value times(Json::objectValue);
              for (const char* part : {"tv_sec", "tv_nsec"}) {
                if (t.isMember(part)) times[part] = Scalar(t[part]);
              }
              s[record] = times;
            }
            i["stat"] = s;
          }
        }
        u["information"] = i;
      }
    }
    out.append(u);
  }
  return out;
}

struct Read {
  std::string used;
  std::string printed;
  bool array;
};

std::string EntryText(const NextListEntry& e) {
  const RecordedTimes& t = e.times;
  return std::to_string(e.names) + " [" + e.fileName + "] [" + e.path + "] " +
         std::to_string(t.set) + " " + std::to_string(t.modified.seconds) + "." +
         std::to_string(t.modified.nanoseconds) + " " + std::to_string(t.accessed.seconds) + "." +
         std::to_string(t.accessed.nanoseconds) + " " + std::to_string(e.userTar) + "\n";
}

// What the extraction takes from the elements of a list as the whole tree holds them (an empty
// text when the root is no array).
std::string EntriesOf(const Json::Value& list) {
  std::string text;
  if (list.isArray()) {
    for (const Json::Value& e : list) text += EntryText(NextListEntryOf(e));
  }
  return text;
}

// The list's entries read beside, with what was printed on the way.
Read ReadEntries(const FPath& path) {
  ::testing::internal::CaptureStdout();
  std::string text;
  NextFileList list;
  const bool opened = list.Open(path, kFileListMaxBytes, true, true);
  for (NextListEntry entry; opened && list.Next(&entry);) text += EntryText(entry);
  return Read{text, ::testing::internal::GetCapturedStdout(), opened};
}

// The list's entries read beside are what the extraction takes from the whole tree, with the
// same messages printed as reading the whole tree (`printed`).
void ExpectEntriesAsWholeTree(const FPath& path, const std::string& printed,
                              const std::string& what) {
  const Read entries = ReadEntries(path);
  ::testing::internal::CaptureStdout();
  const std::string expected = EntriesOf(ReadJsonFile(path, kFileListMaxBytes));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(entries.used, expected) << what << ", entries";
  EXPECT_EQ(entries.printed, printed) << what << ", entries";
}

// kBeside: one by one, the first reading on a thread of its own.
enum class How { kWholeTree, kTaken, kOneByOne, kBeside };

// The list as JsonCpp's whole tree, ReadNextFileList or NextFileList answers it, with what was
// printed on the way (null when NextFileList does not open it).
Read ReadAs(const FPath& path, How how) {
  ::testing::internal::CaptureStdout();
  Json::Value list;
  if (how == How::kWholeTree) list = ReadJsonFile(path, kFileListMaxBytes);
  if (how == How::kTaken) list = ReadNextFileList(path, kFileListMaxBytes);
  if (how == How::kOneByOne || how == How::kBeside) {
    NextFileList elements;
    if (elements.Open(path, kFileListMaxBytes, how == How::kBeside)) {
      list = Json::Value(Json::arrayValue);
      for (Json::Value element; elements.Next(&element);) list.append(element);
    }
  }
  const std::string printed = ::testing::internal::GetCapturedStdout();
  return Read{Json::FastWriter().write(Used(list)), printed, list.isArray()};
}

TEST(ReadNextFileList, ShowsWhatTheWholeTreeShowsOfTheMembersUsed) {
  const std::string sample =
      "[{\"fileName\": \"f1\", \"information\": {\"path\": \"a/b.txt\", \"mode\": 420,\n"
      "   \"stat\": {\"st_size\": 5, \"st_atim\": {\"tv_sec\": 1, \"tv_nsec\": 2, \"x\": [3]},\n"
      "     \"st_mtim\": {\"tv_nsec\": 4, \"tv_sec\": 5.0}, \"st_ctim\": {\"tv_sec\": 6}}},\n"
      "  \"hash\": \"abc\", \"isUserTar\": \"true\"},\n"
      " {\"information\": {\"stat\": [1], \"path\": {\"p\": 1}}, \"fileName\": [\"f2\"]},\n"
      " 7, \"text\", {\"fileName\": \"f3\", \"information\": \"i\", \"fileName\": \"f4\"},\n"
      " {\"fileName\": \"part.1.tar\", \"information\": {\"path\": \"t/part.1.tar\"}}]\n";
  forge::TempDir tmp;
  const auto read = [&tmp](const std::string& text, How how) {
    forge::WriteDescriptorFile(tmp / "manage.json", text);
    return ReadAs(FPath::FromAnsi((tmp / "manage.json").string()), how);
  };
  const auto compare = [&read, &tmp](const std::string& text, const std::string& what) {
    const Read whole = read(text, How::kWholeTree);
    const Read taken = read(text, How::kTaken);
    ASSERT_EQ(taken.used, whole.used) << what;
    ASSERT_EQ(taken.printed, whole.printed) << what;
    // One by one, a root that is no array is no list at all.
    for (const How how : {How::kOneByOne, How::kBeside}) {
      const Read oneByOne = read(text, how);
      const std::string way = how == How::kBeside ? ", read beside" : ", one by one";
      ASSERT_EQ(oneByOne.used, whole.array ? whole.used : "null\n") << what << way;
      ASSERT_EQ(oneByOne.printed, whole.printed) << what << way;
    }
    forge::WriteDescriptorFile(tmp / "manage.json", text);
    const FPath path = FPath::FromAnsi((tmp / "manage.json").string());
    ExpectEntriesAsWholeTree(path, whole.printed, what);
  };
  compare(sample, "the sample");
  compare("{\"fileName\": \"f\"}", "an object, not a list");
  compare("[]", "an empty list");
  for (size_t n = 0; n < sample.size(); n += 5) {
    compare(sample.substr(0, n), "cut at " + std::to_string(n));
  }
  for (size_t i = 0; i < sample.size(); i += 3) {
    for (char c : std::string("\"{},:")) {
      std::string changed = sample;
      changed[i] = c;
      compare(changed, "byte " + std::to_string(i) + " as " + c);
    }
  }
}

}  // namespace

namespace {

// Elements with every kind of token a piece of the file may end in: literals, numbers with a
// fraction and an exponent, both comments, escapes, a trailing comma; and damaged ones, whose
// rest is parsed after the first reading.
const struct {
  std::string text;
  bool oneByOne;
} kElements[] = {
    {"{\"fileName\": \"f\", \"isUserTar\": true, \"information\": {\"path\": \"p\", \"stat\": "
     "{\"st_mtim\": {\"tv_sec\": 1234567890123, \"tv_nsec\": 5e2}}}}]",
     true},
    {"{\"fileName\": \"a\\\"b\\u00e9\\\\\", /* a note */ \"information\": {\"path\": \"q\"} // "
     "line\r\n}]",
     true},
    {"{\"isUserTar\": false, \"fileName\": null, \"x\": [1, -2.5E+3, \"s\"]}, ]", true},
    {"{\"fileName\": tru}]", true},
    {"{\"fileName\": \"cut short", true},
    {"{\"fileName\": \"n\", \"information\": {\"path\": 12", true},
};

// A list whose element `tail` begins at byte `at`, after a first element that fills the room.
std::string ListWithElementAt(const std::string& tail, size_t at) {
  const std::string head = "[{\"fileName\": \"pad\", \"junk\": \"";
  const std::string close = "\"},\n";
  return head + std::string(at - head.size() - close.size(), 'x') + close + tail;
}

// The same as the whole tree, read element by element or not.
void ExpectSameAsWholeTree(const forge::TempDir& tmp, const std::string& text, bool oneByOne,
                           const std::string& what) {
  forge::WriteDescriptorFile(tmp / "manage.json", text);
  const FPath path = FPath::FromAnsi((tmp / "manage.json").string());
  NextFileList list;
  ::testing::internal::CaptureStdout();
  list.Open(path, kFileListMaxBytes);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(list.OneByOne(), oneByOne) << what;
  const Read whole = ReadAs(path, How::kWholeTree);
  ASSERT_TRUE(whole.array) << what;
  for (const How how : {How::kOneByOne, How::kBeside}) {
    const Read oneByOne = ReadAs(path, how);
    const std::string way = how == How::kBeside ? ", read beside" : "";
    ASSERT_EQ(oneByOne.used, whole.used) << what << way;
    ASSERT_EQ(oneByOne.printed, whole.printed) << what << way;
  }
  ExpectEntriesAsWholeTree(path, whole.printed, what);
}

}  // namespace

TEST(NextFileList, ReadsAListCutIntoPiecesAnywhereAsTheWholeTree) {
  forge::TempDir tmp;
  constexpr size_t piece = JsonRecordStream::kPieceBytes;
  for (const auto& element : kElements) {
    // Every byte of the element, and the 8 before it, once the last byte of a piece.
    for (size_t cut = 0; cut <= element.text.size() + 8; ++cut) {
      ExpectSameAsWholeTree(tmp, ListWithElementAt(element.text, piece + 8 - cut),
                            element.oneByOne,
                            element.text + " cut after " + std::to_string(cut) + " bytes");
    }
  }
  // Lists of many pieces, the text read let go of on the way: whole, and cut at the end.
  std::string many = "[";
  for (size_t i = 0; many.size() < 5 * piece * 4; ++i) {
    many += "{\"fileName\": \"f" + std::to_string(i) + "\", \"information\": {\"path\": \"" +
            std::string(i % 37, 'p') + "\", \"stat\": {\"st_atim\": {\"tv_sec\": " +
            std::to_string(i * 7919) + "}}}, \"hash\": \"" + std::string(i % 53, 'h') + "\"},\n";
  }
  many += "{}]";
  ExpectSameAsWholeTree(tmp, many, true, "many pieces");
  ExpectSameAsWholeTree(tmp, many.substr(0, many.size() - 7), true, "many pieces, cut at the end");
  // Damaged after one long line: the messages' columns count from its start.
  std::string line = many;
  std::replace(line.begin(), line.end(), '\n', ' ');
  line[line.size() / 2] = '#';
  ExpectSameAsWholeTree(tmp, line, true, "one line of many pieces, damaged in the middle");
  ExpectSameAsWholeTree(tmp, many.substr(0, 40 << 20 < many.size() ? 40 << 20 : many.size() / 3) + "\"",
                        true, "many pieces, cut inside a string");
  // No real element is that long: the stream would hold more than the whole text does.
  ExpectSameAsWholeTree(tmp, ListWithElementAt("{\"fileName\": \"f\"}]", 33 << 20), false,
                        "an element of 33 MiB");
}

TEST(NextFileList, TakesAStoredListOnlyWhenItIsOneAsItStands) {
  forge::TempDir tmp;
  const std::string element = "{\"fileName\": \"f\", \"information\": {\"path\": \"a.txt\"}}";
  const std::string big = ListWithElementAt(element + "]", 3 * JsonRecordStream::kPieceBytes);
  struct Case {
    const char* what;
    std::string text;
    size_t elements;  // 0: not taken as a stored list
  } cases[] = {
      {"a list", "[" + element + ", " + element + "]", 2},
      {"after a byte order mark and white space", "\xEF\xBB\xBF \n[" + element + "]", 1},
      {"an empty list", " [ ] ", 0},
      {"a list of many pieces", big, 2},
      {"elements without a file name", "[{\"information\": {}}, 1]", 0},
      {"damaged", "[" + element + ", {\"fileName\": }]", 0},
      {"damaged after many pieces", big.substr(0, big.size() - 2), 0},
      {"not beginning as a list", "{\"a\": [" + element + "]}", 0},
      {"encrypted", std::string("\x8f\x03[{\"fileName\"", 13), 0},
  };
  for (const Case& c : cases) {
    forge::WriteDescriptorFile(tmp / "manage.json", c.text);
    const FPath path = FPath::FromAnsi((tmp / "manage.json").string());
    NextFileList list;
    ::testing::internal::CaptureStdout();
    const bool taken = list.OpenStored(path, kFileListMaxBytes);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.what << ": read quietly";
    // The empty list is a list as it stands, with nothing in it.
    EXPECT_EQ(taken, c.elements > 0 || std::string(c.what) == "an empty list") << c.what;
    EXPECT_EQ(list.OneByOne(), taken) << c.what;
    size_t n = 0;
    for (Json::Value e; list.Next(&e); ++n) {
      EXPECT_EQ(e["fileName"].asString(), n == 0 && c.text == big ? "pad" : "f") << c.what;
    }
    EXPECT_EQ(n, c.elements) << c.what;
  }
}

namespace {

// A list read beside says what a damaged list says when it is settled, wherever the elements
// taken stand then, and answers all the elements the whole tree holds; one let go of early
// says nothing.
TEST(NextFileList, ReadBesideSaysTheDamageWhenSettled) {
  forge::TempDir tmp;
  std::string many = "[";
  for (size_t i = 0; many.size() < 3 * JsonRecordStream::kPieceBytes; ++i) {
    many += "{\"fileName\": \"f" + std::to_string(i) + "\", \"information\": {\"path\": \"p" +
            std::to_string(i) + "\"}},\n";
  }
  struct Case {
    const char* what;
    std::string text;
    size_t takenBeforeSettle;
  } cases[] = {
      {"sound, settled after three", many + "{}]", 3},
      {"damaged near the end, settled after three", many + "{\"fileName\": #}]", 3},
      {"damaged near the end, settled before any", many + "{\"fileName\": #}]", 0},
      {"cut short, settled after one", many.substr(0, many.size() - 9), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::WriteDescriptorFile(tmp / "manage.json", c.text);
    const FPath path = FPath::FromAnsi((tmp / "manage.json").string());
    const Read whole = ReadAs(path, How::kWholeTree);
    ASSERT_TRUE(whole.array);
    NextFileList list;
    Json::Value taken(Json::arrayValue);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(list.Open(path, kFileListMaxBytes, true));
    EXPECT_TRUE(list.OneByOne());
    for (Json::Value e; taken.size() < c.takenBeforeSettle && list.Next(&e);) taken.append(e);
    const std::string beforeSettle = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    list.Settle();
    list.Settle();  // says it once
    const std::string settled = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    for (Json::Value e; list.Next(&e);) taken.append(e);
    const std::string after = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(beforeSettle, "");
    EXPECT_EQ(settled, whole.printed);
    EXPECT_EQ(after, "");
    EXPECT_EQ(Json::FastWriter().write(Used(taken)), whole.used);
  }
  // Let go of after one element: the first reading is ended, nothing is said.
  forge::WriteDescriptorFile(tmp / "manage.json", many + "{\"fileName\": #}]");
  ::testing::internal::CaptureStdout();
  {
    NextFileList list;
    ASSERT_TRUE(list.Open(FPath::FromAnsi((tmp / "manage.json").string()), kFileListMaxBytes, true));
    Json::Value e;
    EXPECT_TRUE(list.Next(&e));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A first reading beside keeps a bounded number of the elements it passes: ahead of the walk
// it waits for room, and once it is settled early it goes on to the end, keeping no more past
// its bound; the walk reads those it let go again from the file, after those it kept, in order.
// The elements and entries answered are those of the whole tree wherever the walk stood at the
// Settle, and a damaged list's messages come with the Settle.
TEST(NextFileList, ReadBesideAndSettledEarlyAnswersEveryElementInOrder) {
  forge::TempDir tmp;
  std::string many = "[";
  for (size_t i = 0; i < 1000; ++i) {
    many += "{\"fileName\":\"f" + std::to_string(i) + "\",\"information\":{\"path\":\"p" +
            std::to_string(i) + "\",\"stat\":{\"st_mtim\":{\"tv_sec\":" + std::to_string(i + 1) +
            "}}}},\n";
  }
  const struct {
    const char* what;
    std::string text;
  } lists[] = {
      {"sound", many + "{}]"},
      {"damaged near the end", many + "{\"fileName\": #}]"},
      {"cut short", many.substr(0, many.size() - 9)},
  };
  const struct {
    const char* what;
    NextFileList::Keeping keeping;
  } keepings[] = {
      {"all kept", {16, 5000, 5000}},
      {"the rest read again", {16, 100, 100}},
      {"no more kept once settled", {4, 0, 0}},
      {"none asked for: one at a time", {0, 0, 0}},
  };
  for (const auto& l : lists) {
    forge::WriteDescriptorFile(tmp / "manage.json", l.text);
    const FPath path = FPath::FromAnsi((tmp / "manage.json").string());
    const Read whole = ReadAs(path, How::kWholeTree);
    ASSERT_TRUE(whole.array) << l.what;
    ::testing::internal::CaptureStdout();
    const std::string wholeEntries = EntriesOf(ReadJsonFile(path, kFileListMaxBytes));
    ::testing::internal::GetCapturedStdout();
    for (const auto& k : keepings) {
      for (const size_t settleAfter : {size_t{0}, size_t{5}, size_t{300}}) {
        for (const bool entries : {false, true}) {
          SCOPED_TRACE(std::string(l.what) + ", " + k.what + ", settled after " +
                       std::to_string(settleAfter) + (entries ? ", entries" : ", elements"));
          NextFileList list(k.keeping);
          ::testing::internal::CaptureStdout();
          ASSERT_TRUE(list.Open(path, kFileListMaxBytes, true, entries));
          Json::Value elements(Json::arrayValue);
          std::string taken;
          size_t n = 0;
          const auto take = [&] {
            if (entries) {
              NextListEntry e;
              if (!list.Next(&e)) return false;
              taken += EntryText(e);
            } else {
              Json::Value e;
              if (!list.Next(&e)) return false;
              elements.append(e);
            }
            ++n;
            return true;
          };
          while (n < settleAfter && take()) {
          }
          const std::string beforeSettle = ::testing::internal::GetCapturedStdout();
          ::testing::internal::CaptureStdout();
          list.Settle();
          const std::string settled = ::testing::internal::GetCapturedStdout();
          ::testing::internal::CaptureStdout();
          while (take()) {
          }
          const std::string after = ::testing::internal::GetCapturedStdout();
          EXPECT_EQ(beforeSettle, "");
          EXPECT_EQ(settled, whole.printed);
          EXPECT_EQ(after, "");
          EXPECT_FALSE(list.Failed());
          if (entries) {
            EXPECT_EQ(taken, wholeEntries);
          } else {
            EXPECT_EQ(Json::FastWriter().write(Used(elements)), whole.used);
          }
        }
      }
    }
  }
}

// A first reading beside that fails once elements were answered (here the file grows past the
// bound while it is read) ends the list with them, and says that the rest was not read.
TEST(NextFileList, ReadBesideThatFailsAfterElementsSaysSo) {
  forge::TempDir tmp;
  constexpr uint64_t kBound = 6 << 20;
  std::string text = "[";
  for (size_t i = 0; text.size() < kBound - 4096; ++i) {
    text += "{\"fileName\": \"f" + std::to_string(i) + "\", \"information\": {\"path\": \"p" +
            std::to_string(i) + "\"}},\n";
  }
  const std::filesystem::path file = tmp / "manage.json";
  forge::WriteDescriptorFile(file, text + "{}]");
  NextFileList list;
  ASSERT_TRUE(list.Open(FPath::FromAnsi(file.string()), kBound, true));
  {
    // More elements where the ']' was, far past the bound, while the first reading is still
    // near the start.
    std::ofstream more(file, std::ios::binary | std::ios::in | std::ios::out);
    more.seekp(static_cast<std::streamoff>(text.size()));
    more << std::string(kBound, ' ') << "{}]";
  }
  size_t taken = 0;
  for (Json::Value e; list.Next(&e);) ++taken;
  list.Settle();
  EXPECT_TRUE(list.Failed());
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, std::count(text.begin(), text.end(), '\n') + size_t{1});

  // The same list left as it is reads through without a failure.
  forge::WriteDescriptorFile(file, text + "{}]");
  NextFileList sound;
  ASSERT_TRUE(sound.Open(FPath::FromAnsi(file.string()), kBound, true));
  size_t all = 0;
  for (Json::Value e; sound.Next(&e);) ++all;
  EXPECT_FALSE(sound.Failed());
  EXPECT_EQ(all, std::count(text.begin(), text.end(), '\n') + size_t{1});
}


// Elements the first reading passed but did not keep are read again; a list cut meanwhile ends
// as a failed list, not as a list that ended.
TEST(NextFileList, ReadAgainThatFindsTheListCutSaysSo) {
  forge::TempDir tmp;
  std::string text = "[";
  for (size_t i = 0; i < 200; ++i) {
    text += "{\"fileName\": \"f" + std::to_string(i) + "\", \"information\": {\"path\": \"p" +
            std::to_string(i) + "\"}},\n";
  }
  text += "{}]";
  const std::filesystem::path file = tmp / "manage.json";
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut after the first reading" : "left as it is");
    forge::WriteDescriptorFile(file, text);
    NextFileList list(NextFileList::Keeping{4, 10, 10});
    ASSERT_TRUE(list.Open(FPath::FromAnsi(file.string()), kFileListMaxBytes, true));
    list.Settle();
    ASSERT_FALSE(list.Failed());
    // The same file, cut to its first half: the open descriptor reads what is left of it.
    if (cut) std::filesystem::resize_file(file, text.size() / 2);
    size_t taken = 0;
    for (Json::Value e; list.Next(&e);) ++taken;
    EXPECT_EQ(list.Failed(), cut);
    if (cut) {
      EXPECT_LT(taken, size_t{201});
    } else {
      EXPECT_EQ(taken, size_t{201});
    }
  }
}
}  // namespace
