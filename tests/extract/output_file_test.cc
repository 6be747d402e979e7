// OutputFile::DuplicateOnto: the held copy of an open file takes over the number of the copy held
// before, or a new one; the copy given up never stays open on its own.
#include "extract/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;

FPath P(const fs::path& p) { return FPath::FromAnsi(p.string()); }

bool SameFile(int fd, const fs::path& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

TEST(OutputFile, DuplicateOntoReusesTheNumberItIsGiven) {
  struct Case {
    const char* what;
    bool open;  // a file is open
    bool onto;  // a descriptor is given up
  };
  const Case cases[] = {
      {"open, nothing given", true, false},
      {"open, a descriptor given", true, true},
      {"nothing open, a descriptor given", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir tmp;
    std::ofstream(tmp / "other") << "other";
    OutputFile file;
    if (c.open) {
      ASSERT_TRUE(file.Open(P(tmp / "out"), P("a.txt"), false));
    }
    const int given = c.onto ? ::open((tmp / "other").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (c.onto) {
      ASSERT_GE(given, 0);
    }
    const int held = file.DuplicateOnto(given);
    if (!c.open) {
      EXPECT_EQ(held, -1);
      // The descriptor given up is closed.
      EXPECT_EQ(::fcntl(given, F_GETFD), -1);
      continue;
    }
    ASSERT_GE(held, 0);
    if (c.onto) {
      EXPECT_EQ(held, given);
    }
    EXPECT_TRUE(SameFile(held, tmp / "out" / "a.txt"));
    EXPECT_NE(::fcntl(held, F_GETFD) & FD_CLOEXEC, 0);
    // The copy outlives the file's own descriptor.
    ASSERT_TRUE(file.Close());
    EXPECT_TRUE(SameFile(held, tmp / "out" / "a.txt"));
    ::close(held);
  }
}

}  // namespace
