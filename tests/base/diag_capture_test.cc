// A thread's diagnostics kept aside while a capture lives, to be printed later in the order the
// work is settled: nothing of them reaches standard output meanwhile, an inner capture takes its
// own lines only, other threads print as ever, and the lines come back as they would have been
// printed (escaping included).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/diag.h"

namespace {

TEST(DiagCapture, KeepsThisThreadsLinesUntilTheyAreSaid) {
  std::string outer, inner;
  testing::internal::CaptureStdout();
  {
    DiagCaptureScope capture(&outer);
    DiagPrintf("file(%s) decrypt err. \n", "a\x01");
    {
      DiagCaptureScope nested(&inner);
      DiagPrintf("inner %d\n", 2);
    }
    std::thread other([] { DiagPrintf("other thread\n"); });
    other.join();
    DiagText("last\n");
  }
  DiagPrintf("after\n");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "other thread\nafter\n");
  testing::internal::CaptureStdout();
  DiagText(outer);
  const std::string said = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  DiagPrintf("file(%s) decrypt err. \n", "a\x01");
  DiagText("last\n");
  EXPECT_EQ(said, testing::internal::GetCapturedStdout());
  EXPECT_EQ(inner, "inner 2\n");
}

}  // namespace
