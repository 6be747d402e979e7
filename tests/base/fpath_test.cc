#include "base/fpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/codepage.h"
#include "forge/temp_dir.h"

namespace {

std::u16string U(const char* utf8) { return MultiByteToWide(CodePage::Utf8, utf8); }

TEST(FPathSanitize, ForbiddenCharactersAndDrivePrefix) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"D:\\a\\b?.txt", "D:/a/b_.txt"},
      {"a:b", "a:b"},
      {"x\\y:z", "x/y_z"},
      {"a*b\"c<d>e|f", "a_b_c_d_e_f"},
      {"line\nfeed\rret", "line_feed_ret"},
      {":::", "::_"},
      {":a", "_a"},
      {"微信\\聊天:记录", "微信/聊天_记录"},
      {"", ""},
  };
  for (const Case& c : cases) {
    FPath p(U(c.in));
    p.Sanitize();
    EXPECT_EQ(p.Text(), U(c.out)) << c.in;
    EXPECT_EQ(p.size(), U(c.in).size()) << "length never changes: " << c.in;
  }
}

TEST(FPathAppend, JoinRules) {
  struct Case {
    const char* base;
    const char* child;
    const char* out;
  } cases[] = {
      {"out", "/apk/a.txt", "out/apk/a.txt"},
      {"out/", "a", "out/a"},
      {"", "//a", "a"},
      {"out", "///", "out/"},
      {"out", "", "out"},
      {"out", "a/b", "out/a/b"},
  };
  for (const Case& c : cases) {
    FPath p(U(c.base));
    p.Append(FPath(U(c.child)));
    EXPECT_EQ(p.Text(), U(c.out)) << c.base << " + " << c.child;
    FPath q(U(c.base), FPath(U(c.child)));
    EXPECT_EQ(q.Text(), U(c.out));
  }
}

TEST(FPathAppend, NarrowChildIsConvertedAndSanitised) {
  FPath p(u"out");
  p.Append("ab:c\\d?");
  EXPECT_EQ(p.Text(), u"out/ab_c/d_");
  FPath q(u"out", "x|y", 2);
  EXPECT_EQ(q.Text(), u"out/x_");  // the counted form takes only the first two bytes
  FPath r(u"out");
  r.Append(FPath(u"a:b"));  // an FPath child is used unchanged
  EXPECT_EQ(r.Text(), u"out/a:b");
}

TEST(FPathAppend, ChildWithDrivePrefixKeepsItsColon) {
  FPath p(u"out");
  p.Append("C:x");
  EXPECT_EQ(p.Text(), u"out/C:x");
}

TEST(FPathComponents, DotDotIsAWholeComponentOnly) {
  struct Case {
    const char16_t* path;
    bool dotDot;
  } cases[] = {
      {u"..", true},       {u"a/../b", true},  {u"a/..", true},   {u"../a", true},
      {u"/..", true},      {u"a/b", false},    {u"a..b/c", false}, {u"...", false},
      {u"a/.../b", false}, {u"..a/b", false},  {u"", false},       {u"./a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FPath(c.path).HasDotDotComponent(), c.dotDot);
  }
}

TEST(FPathConvert, Utf8AndAnsiUnderGbk) {
  PinAnsiCodePage("GBK");
  const std::string utf8 = "\xE5\xBE\xAE\xE4\xBF\xA1";  // 微信
  FPath p = FPath::FromUtf8(utf8.data(), utf8.size());
  EXPECT_EQ(p.Text(), u"微信");
  EXPECT_EQ(p.ToUtf8(), utf8);
  EXPECT_EQ(p.ToAnsi(), "\xCE\xA2\xD0\xC5");  // the GBK bytes
  FPath fromGbk = FPath::FromAnsi("\xCE\xA2\xD0\xC5");
  EXPECT_EQ(fromGbk.Text(), u"微信");
  FPath appended(u"o");
  appended.Append("\xCE\xA2\xD0\xC5");
  EXPECT_EQ(appended.Text(), u"o/微信");
  PinAnsiCodePage("UTF-8");
  EXPECT_EQ(p.ToAnsi(), utf8);
  PinAnsiCodePage("");
}

// A thread that converts text on request: the writers live through a whole run, so a pin
// made on another thread after they converted must still reach their next conversion.
class ConvertingThread {
 public:
  ConvertingThread() : m_thread([this] { Loop(); }) {}
  ~ConvertingThread() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_quit = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  std::string ToAnsi(const std::u16string& text) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_text = text;
    m_asked = true;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return !m_asked; });
    return m_answer;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_cv.wait(lock, [this] { return m_quit || m_asked; });
      if (m_quit) return;
      m_answer = WideToMultiByte(CodePage::Acp, m_text);
      m_asked = false;
      m_cv.notify_all();
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_quit = false, m_asked = false;
  std::u16string m_text;
  std::string m_answer;
  std::thread m_thread;
};

TEST(FPathConvert, PinMadeOnAnotherThreadReachesALiveThread) {
  const std::string utf8 = "\xE5\xBE\xAE\xE4\xBF\xA1";  // 微信
  const std::string gbk = "\xCE\xA2\xD0\xC5";
  ConvertingThread worker;
  PinAnsiCodePage("UTF-8");
  EXPECT_EQ(worker.ToAnsi(u"微信"), utf8);
  EXPECT_EQ(worker.ToAnsi(u"ab"), "ab");
  PinAnsiCodePage("GBK");
  EXPECT_EQ(worker.ToAnsi(u"微信"), gbk);
  EXPECT_EQ(worker.ToAnsi(u"\u0E01"), "?");
  EXPECT_EQ(AnsiCharset(), "GBK");
  PinAnsiCodePage("UTF-8");
  EXPECT_EQ(worker.ToAnsi(u"微信"), utf8);
  PinAnsiCodePage("");
}

TEST(FPathConvert, FromUtf8SanitisesAndNullGivesEmpty) {
  EXPECT_TRUE(FPath::FromUtf8(nullptr, 5).empty());
  EXPECT_EQ(FPath::FromUtf8("a\\b:c").Text(), u"a/b_c");
  EXPECT_EQ(FPath().ToAnsi(), "");
  EXPECT_EQ(FPath().ToUtf8(), "");
}

TEST(FPathConvert, InvalidInputBecomesReplacementCharacter) {
  EXPECT_EQ(MultiByteToWide(CodePage::Utf8, "a\xFF" "b"), u"a\uFFFDb");
  PinAnsiCodePage("GBK");
  EXPECT_EQ(MultiByteToWide(CodePage::Acp, "a\x81"), u"a\uFFFD");  // cut-off lead byte
  // A lone surrogate cannot be written in UTF-8.
  std::u16string lone = u"x";
  lone.push_back(char16_t(0xD800));
  EXPECT_EQ(WideToMultiByte(CodePage::Utf8, lone), "x\xEF\xBF\xBD");
  // A character GBK cannot hold becomes '?'.
  EXPECT_EQ(WideToMultiByte(CodePage::Acp, u"a\u00E9\u0E01b").front(), 'a');
  EXPECT_EQ(WideToMultiByte(CodePage::Acp, u"\u0E01"), "?");
  PinAnsiCodePage("");
}

TEST(FPathFileSystem, EmptyPathAnswersFalse) {
  FPath empty;
  EXPECT_FALSE(empty.Exists());
  EXPECT_FALSE(empty.CreateParentDirs());
  EXPECT_FALSE(empty.SetFileTimes(0, 0, 0));
}

TEST(FPathFileSystem, ExistsCreateParentDirsAndTimes) {
  forge::TempDir dir;
  FPath base = FPath::FromAnsi(dir.path().string());
  FPath file = base;
  file.Append("a/b/c.txt");
  EXPECT_FALSE(file.Exists());
  EXPECT_TRUE(file.CreateParentDirs());
  EXPECT_TRUE(file.Parent().Exists());
  EXPECT_FALSE(file.SetFileTimes(1, 2, 3)) << "a missing file cannot take times";
  std::ofstream(file.Native()) << "x";
  EXPECT_TRUE(file.Exists());
  EXPECT_FALSE(FPath(u"noparent").CreateParentDirs());

  struct Case {
    int64_t modified, accessed;
  } cases[] = {
      {0, 0},                      // 1970-01-01 00:00:00 UTC
      {-86400, -1},                // before 1970
      {4102444800LL, 4102444801LL},  // 2100: past the 32-bit cut
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(file.SetFileTimes(123, c.modified, c.accessed));
    struct stat st {};
    ASSERT_EQ(stat(file.Native().c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, c.modified);
    EXPECT_EQ(st.st_atim.tv_sec, c.accessed);
  }
}

}  // namespace
