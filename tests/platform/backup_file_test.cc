// Files of a backup folder are read only inside it: links that stay inside are followed, links
// that leave it (by an absolute target, by "..", through a linked folder) are refused, and only
// regular files are taken. Paths outside every backup folder are read as they resolve.
#include "platform/backup_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::BackupFile;

// Reads from the current position until the end or an error and leaves fd open; closing it is not
// done here.
std::string ReadFd(int fd) {
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Builds a small backup folder with a file, a FIFO and several kinds of links, then checks the
// exact status for each path. The one good file holds "inside" and the files beyond the folder
// "outside", so the text read shows which file was reached.
TEST(BackupFile, OnlyRegularFilesInsideTheFolderAreOpened) {
  forge::TempDir dir;
  const fs::path backup = dir / "backup";
  fs::create_directories(backup / "files" / "app");
  std::ofstream(backup / "files" / "app" / "a") << "inside";
  std::ofstream(dir / "secret") << "outside";
  fs::create_directories(dir / "elsewhere");
  std::ofstream(dir / "elsewhere" / "b") << "outside";
  fs::create_symlink("a", backup / "files" / "app" / "same-folder");
  // From files/app this climbs to files and comes back down, so it never leaves the backup folder.
  fs::create_symlink("../app/a", backup / "files" / "app" / "up-and-in");
  fs::create_symlink(backup / "files" / "app" / "a", backup / "files" / "absolute-in");
  fs::create_symlink(dir / "secret", backup / "files" / "app" / "absolute-out");
  // Three steps up from files/app pass files and backup and end in dir, where secret lies.
  fs::create_symlink("../../../secret", backup / "files" / "app" / "climbs-out");
  fs::create_symlink(dir / "elsewhere", backup / "files" / "linked-folder");
  // Nothing opens the FIFO for writing, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo((backup / "files" / "app" / "fifo").c_str(), 0600), 0);

  struct Case {
    std::string path;
    BackupFile::Status status;
  } cases[] = {
      {"files/app/a", BackupFile::Status::kOpen},
      {"files/app/same-folder", BackupFile::Status::kOpen},
      {"files/app/up-and-in", BackupFile::Status::kOpen},
      // An absolute target is a jump out, even one that comes back.
      {"files/absolute-in", BackupFile::Status::kOutside},
      {"files/app/absolute-out", BackupFile::Status::kOutside},
      {"files/app/climbs-out", BackupFile::Status::kOutside},
      {"files/linked-folder/b", BackupFile::Status::kOutside},
      {"files/app/fifo", BackupFile::Status::kNotRegular},
      {"files/app", BackupFile::Status::kNotRegular},
      {"files/app/gone", BackupFile::Status::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    BackupFile file;
    EXPECT_EQ(file.Open(backup, backup / c.path), c.status);
    if (c.status == BackupFile::Status::kOpen) {
      EXPECT_EQ(ReadFd(file.fd()), "inside");
    }
  }
}

// Confinement of OpenForReading lasts as long as the BackupFolderRegistration object: the same
// link is read before it, refused during it and read again after it.
TEST(BackupFile, ReadersAreConfinedWhileTheFolderIsRegistered) {
  forge::TempDir dir;
  const fs::path backup = dir / "backup";
  fs::create_directories(backup);
  std::ofstream(dir / "secret") << "outside";
  fs::create_symlink(dir / "secret", backup / "link");
  const auto read = [](const fs::path& path) {
    const int fd = platform::OpenForReading(path);
    if (fd < 0) return std::string("refused");
    std::string text = ReadFd(fd);
    ::close(fd);
    return text;
  };
  // No backup folder registered: the path is read as it resolves.
  EXPECT_EQ(read(backup / "link"), "outside");
  {
    // Declared before the registration, so the callback's reference stays valid until the
    // registration is gone.
    std::vector<fs::path> refused;
    platform::BackupFolderRegistration registered(
        backup, [&refused](const fs::path& path) { refused.push_back(path); });
    EXPECT_EQ(read(backup / "link"), "refused");
    // The callback gets the path that was asked for, not the target of the link.
    EXPECT_EQ(refused, std::vector<fs::path>{backup / "link"});
    // Files outside the folder are no files of the backup.
    EXPECT_EQ(read(dir / "secret"), "outside");
  }
  EXPECT_EQ(read(backup / "link"), "outside");
}

// Uses OpenForReading as the reference: for each path the reader must give the same text and size
// or also fail, and both must report the same refusals.
TEST(BackupFile, AFolderReaderOpensWhatOpenForReadingOpens) {
  forge::TempDir dir;
  const fs::path backup = dir / "backup";
  fs::create_directories(backup / "files" / "app");
  fs::create_directories(backup / "inner");
  std::ofstream(backup / "files" / "app" / "a") << "inside";
  std::ofstream(backup / "inner" / "b") << "in the inner folder";
  std::ofstream(dir / "secret") << "outside";
  fs::create_symlink("../app/a", backup / "files" / "app" / "up-and-in");
  fs::create_symlink(dir / "secret", backup / "files" / "app" / "absolute-out");
  fs::create_symlink("../../../secret", backup / "files" / "app" / "climbs-out");
  // This target is inside backup but outside inner, so it is refused only if the inner
  // registration is the one that confines it.
  fs::create_symlink("../files/app/a", backup / "inner" / "out-of-inner");
  ASSERT_EQ(mkfifo((backup / "files" / "app" / "fifo").c_str(), 0600), 0);
  // Folds result, contents and size into one string, such as "inside (6)", so a single comparison
  // covers all three. It also closes fd.
  const auto text = [](int fd, int64_t size) {
    if (fd < 0) return std::string("refused");
    std::string read = ReadFd(fd);
    ::close(fd);
    return read + " (" + std::to_string(size) + ")";
  };
  std::vector<fs::path> refused;
  platform::BackupFolderRegistration registered(
      backup, [&refused](const fs::path& path) { refused.push_back(path); });
  std::vector<fs::path> refusedInner;
  platform::BackupFolderRegistration inner(
      backup / "inner", [&refusedInner](const fs::path& path) { refusedInner.push_back(path); });
  // One reader for all, in an order that moves between the two folders and outside them.
  const fs::path paths[] = {
      backup / "files" / "app" / "a",        backup / "files" / "app" / "up-and-in",
      backup / "files" / "app" / "absolute-out", backup / "inner" / "b",
      backup / "inner" / "out-of-inner",      backup / "files" / "app" / "climbs-out",
      backup / "files" / "app" / "fifo",      backup / "files" / "app" / "gone",
      dir / "secret",                         backup / "files" / "app" / "a",
  };
  platform::BackupFolderReader reader;
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.string());
    const int direct = platform::OpenForReading(path);
    // file_size follows links, so up-and-in gives the 6 bytes of its target. It is called only
    // after a successful open because it throws for a path such as gone.
    const std::string expected =
        text(direct, direct >= 0 ? static_cast<int64_t>(fs::file_size(path)) : 0);
    int64_t size = 0;
    const int fd = reader.Open(path, &size);
    EXPECT_EQ(text(fd, size), expected);
  }
  // Each refusal said twice, once for each way of opening, to the folder that confines it.
  EXPECT_EQ(refused, (std::vector<fs::path>{backup / "files" / "app" / "absolute-out",
                                           backup / "files" / "app" / "absolute-out",
                                           backup / "files" / "app" / "climbs-out",
                                           backup / "files" / "app" / "climbs-out"}));
  // Only the inner folder hears of its link; the list for the outer one has no entry for it. The
  // FIFO and the missing file appear in neither list, as they fail without leading outside.
  EXPECT_EQ(refusedInner, (std::vector<fs::path>{backup / "inner" / "out-of-inner",
                                                backup / "inner" / "out-of-inner"}));
}

}  // namespace
