// The output folder's lock: one holder at a time, a second one waits or is turned away, the
// lock file goes with the holder, and nothing is ever written through the name.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::FolderLock;

TEST(FolderLock, ASecondHolderIsTurnedAwayOrWaitsForTheFirst) {
  forge::TempDir dir;
  FolderLock first;
  ASSERT_EQ(first.Acquire(dir.path(), false), FolderLock::Result::kLocked);
  EXPECT_TRUE(fs::is_regular_file(dir / FolderLock::kFileName));

  FolderLock second;
  EXPECT_EQ(second.Acquire(dir.path(), false), FolderLock::Result::kBusy);
  EXPECT_FALSE(second.Held());

  std::atomic<int> told{0};
  std::atomic<bool> locked{false};
  std::thread waiter([&] {
    FolderLock third;
    EXPECT_EQ(third.Acquire(dir.path(), true, [&] { ++told; }), FolderLock::Result::kLocked);
    locked = true;
    // The first holder removed its file: this one holds a file of its own, under the name.
    EXPECT_TRUE(fs::is_regular_file(dir / FolderLock::kFileName));
  });
  while (told == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(locked);
  first.Release();
  waiter.join();
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(locked);
  // The last holder is gone, and its file with it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / FolderLock::kFileName)));
}

TEST(FolderLock, ALeftOverFileIsTakenAndAnythingElseUnderTheNameIsNotUsed) {
  forge::TempDir dir;
  fs::create_directories(dir / "stale");
  std::ofstream(dir / "stale" / FolderLock::kFileName) << "left by a killed run";
  FolderLock lock;
  EXPECT_EQ(lock.Acquire(dir / "stale", false), FolderLock::Result::kLocked);
  lock.Release();
  EXPECT_FALSE(fs::exists(dir / "stale" / FolderLock::kFileName));

  // A link under the name is neither followed nor removed; its target stays as it was.
  fs::create_directories(dir / "linked");
  std::ofstream(dir / "target") << "target";
  fs::create_symlink(dir / "target", dir / "linked" / FolderLock::kFileName);
  fs::create_directories(dir / "fifo");
  ASSERT_EQ(mkfifo((dir / "fifo" / FolderLock::kFileName).c_str(), 0600), 0);
  for (const char* folder : {"linked", "fifo", "absent"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(lock.Acquire(dir / folder, true), FolderLock::Result::kFailed);
    EXPECT_FALSE(lock.Held());
  }
  EXPECT_TRUE(fs::is_symlink(dir / "linked" / FolderLock::kFileName));
  std::ifstream in(dir / "target");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "target");
}

}  // namespace
