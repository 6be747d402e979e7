// Names shown to the user: control bytes escaped, every other byte kept; diagnostics escape the
// names they carry and nothing of their own text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/diag.h"
#include "base/printable.h"

namespace {

TEST(Printable, ControlBytesAreEscapedAndEverythingElseKept) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"com.example.app", "com.example.app"},
      {"a\tb", "a\tb"},  // TAB stays
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"\x1b[2J", "\\x1b[2J"},
      {"a\nb\rc", "a\\x0ab\\x0dc"},
      {std::string("x\0y", 3), "x\\x00y"},
      {"del\x7f", "del\\x7f"},
      {"\x1f \x20", "\\x1f  "},
      // Multi-byte characters (UTF-8, GBK) keep every byte, also those above 0x7F.
      {"\xe5\x88\x86\xe8\xba\xab", "\xe5\x88\x86\xe8\xba\xab"},
      {"\xb7\xd6\xc9\xed\x80\xff", "\xb7\xd6\xc9\xed\x80\xff"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControlBytes(c.in), c.out) << c.out;
}

std::string Printed(const std::function<void()>& print) {
  testing::internal::CaptureStdout();
  print();
  return testing::internal::GetCapturedStdout();
}

TEST(Diagnostics, TextArgumentsAreEscapedTheFormatIsNot) {
  EXPECT_EQ(Printed([] { DiagPrintf("file(%s) decrypt err. \n", "a\x1b[2Jb"); }),
            "file(a\\x1b[2Jb) decrypt err. \n");
  // A format of several lines keeps its breaks; numbers are printed as printf prints them.
  EXPECT_EQ(Printed([] { DiagPrintf("one \nerr:%d(%s) \r\n", -5, "x\ny"); }),
            "one \nerr:-5(x\\x0ay) \r\n");
  EXPECT_EQ(Printed([] { DiagPrintf("%-6s|%3d|%lu|%lld|%c%%\n", "ab", 7, 8ul, -9ll, '\a'); }),
            "ab    |  7|8|-9|\\x07%\n");
  // The system's own texts are printed as they are.
  EXPECT_EQ(Printed([] { DiagText("\xd5\xfd\xd4\xda... \n"); }), "\xd5\xfd\xd4\xda... \n");
}

TEST(Diagnostics, AScopeSendsLinesToStandardErrorAndSumsUpTheRest) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    DiagToStderrScope scope(2);
    for (int i = 0; i < 5; ++i) DiagPrintf("line %d \n", i);
  }
  DiagPrintf("after \n");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "line 0 \nline 1 \n(3 more diagnostics not shown) \n");
  EXPECT_EQ(out, "after \n");
}

}  // namespace
