// Folders below an output folder are opened through no link and never inside the backup folder,
// whether they are all there (opened in one go) or some are still to be made (one at a time);
// nothing is made where the walk refuses.
#include "platform/output_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "forge/temp_dir.h"
#include "platform/backup_file.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Below(const fs::path& folder) {
  std::set<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    paths.insert(fs::relative(e.path(), folder).string());
  return paths;
}

bool SameFolder(int fd, const fs::path& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

TEST(OutputFolder, SubfoldersOpenOnlyThroughFoldersOutsideTheBackup) {
  forge::TempDir dir;
  const fs::path out = dir / "out";
  // The backup folder lies inside the output folder: entries may name their way into it.
  fs::create_directories(out / "backup" / "inner");
  fs::create_directories(out / "x" / "y");
  fs::create_directory_symlink(out / "x", out / "link");
  fs::create_directory_symlink(out / "x" / "y", out / "x" / "ylink");
  fs::create_directory_symlink(out / "backup", out / "x" / "tobackup");
  std::ofstream(out / "file") << "f";
  platform::BackupFolderRegistration backup(out / "backup");

  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool create;
    const char* opens;               // the folder opened, below out; nullptr: refused
    std::vector<std::string> made;   // the folders made, below out
  };
  // A folder refused for lying in the backup folder leaves errno as it was (a caller tells that
  // refusal from a system error by it).
  const std::set<std::string> refusedByTheCheck = {
      "the backup folder", "inside the backup folder",
      "inside the backup folder, still to be made"};
  const Case cases[] = {
      {"all there", {"x", "y"}, true, "x/y", {}},
      {"a dot stays", {"x", ".", "y"}, true, "x/y", {}},
      {"made where missing", {"x", "new", "deeper"}, true, "x/new/deeper",
       {"x/new", "x/new/deeper"}},
      {"made below the deepest folder there", {"x", "y", "new"}, true, "x/y/new", {"x/y/new"}},
      {"all made", {"fresh", "deeper"}, true, "fresh/deeper", {"fresh", "fresh/deeper"}},
      {"missing, nothing to be made", {"x", "absent"}, false, nullptr, {}},
      {"the backup folder", {"backup"}, true, nullptr, {}},
      {"inside the backup folder", {"backup", "inner"}, true, nullptr, {}},
      {"inside the backup folder, still to be made", {"backup", "inner", "new"}, true, nullptr,
       {}},
      {"a link on the way", {"link", "y"}, true, nullptr, {}},
      {"a link on the way to a missing folder", {"link", "new"}, true, nullptr, {}},
      {"a link at the end", {"x", "ylink"}, true, nullptr, {}},
      {"a link into the backup folder", {"x", "tobackup", "inner"}, true, nullptr, {}},
      {"two dots", {"x", "..", "x"}, true, nullptr, {}},
      {"a file on the way", {"file", "y"}, true, nullptr, {}},
      {"a link into the backup folder, then a folder to make", {"x", "tobackup", "new"}, true,
       nullptr, {}},
  };
  const int root = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<std::string> before = Below(out);
    std::vector<fs::path> made;
    errno = 0;
    const int fd = platform::OpenOutputSubfolders(root, c.names, c.create, out, &made);
    if (refusedByTheCheck.count(c.what) != 0) {
      EXPECT_EQ(errno, 0);
    }
    std::vector<fs::path> expectedMade;
    for (const std::string& m : c.made) expectedMade.push_back(out / m);
    EXPECT_EQ(made, expectedMade);
    std::set<std::string> after = before;
    after.insert(c.made.begin(), c.made.end());
    EXPECT_EQ(Below(out), after);
    if (c.opens == nullptr) {
      EXPECT_LT(fd, 0);
    } else {
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(SameFolder(fd, out / c.opens));
    }
    if (fd >= 0) ::close(fd);
    for (auto it = c.made.rbegin(); it != c.made.rend(); ++it) fs::remove(out / *it);
  }
  // The folder handed in stays open and usable.
  struct stat st;
  EXPECT_EQ(::fstat(root, &st), 0);
  ::close(root);
}

// The check climbs ".." in long strides: folders one stride deep, just beyond it, between two
// strides and beyond two are still known to lie in the backup folder, and as deep beside it not.
TEST(OutputFolder, DeepFoldersAreCheckedAllTheWayUp) {
  forge::TempDir dir;
  fs::create_directories(dir / "backup");
  fs::create_directories(dir / "beside");
  platform::BackupFolderRegistration backup(dir / "backup");
  const std::set<int> checked = {0, 1, 511, 512, 513, 700, 1024, 1100};
  for (const char* top : {"backup", "beside"}) {
    SCOPED_TRACE(top);
    int fd = ::open((dir / top).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int depth = 0; depth <= 1100; ++depth) {
      if (checked.count(depth) != 0) {
        EXPECT_EQ(platform::LiesInBackupFolder(fd), std::string(top) == "backup") << depth;
      }
      ASSERT_EQ(::mkdirat(fd, "d", 0777), 0);
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
      ASSERT_GE(fd, 0);
    }
    ::close(fd);
  }
}

}  // namespace
