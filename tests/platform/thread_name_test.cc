#include "platform/thread_name.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

// What the system shows for the calling thread.
std::string ShownName() {
  const long tid = ::syscall(SYS_gettid);
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(ThreadName, TheSystemShowsTheNameOfTheThreadThatSetIt) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"vx-archive", "vx-archive"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"a-name-longer-than-fifteen", "a-name-longer-t"},  // cut, not refused
  };
  const std::string mainBefore = ShownName();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    std::thread([&] {
      platform::NameThisThread(c.name);
      seen = ShownName();
    }).join();
    EXPECT_EQ(seen, c.shown);
  }
  EXPECT_EQ(ShownName(), mainBefore) << "only the calling thread is renamed";
}

}  // namespace
