#include "descriptors/descriptor_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

FPath P(const std::filesystem::path& p) { return FPath::FromAnsi(p.string()); }

TEST(ReadDescriptorBytes, ReadsTheWholeFileExactly) {
  forge::TempDir dir;
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));  // zero bytes too
  forge::WriteDescriptorFile(dir / "big", bytes);
  forge::WriteDescriptorFile(dir / "empty", "");

  std::string read = "stale";
  ASSERT_TRUE(ReadDescriptorBytes(P(dir / "big"), &read));
  EXPECT_EQ(read, bytes);
  ASSERT_TRUE(ReadDescriptorBytes(P(dir / "empty"), &read));
  EXPECT_EQ(read, "");
}

TEST(ReadDescriptorBytes, FilesOverTheBoundAreRefusedUnread) {
  // Sparse files: the refusal must come from the size, before anything is read.
  forge::TempDir dir;
  struct Case {
    uint64_t size, bound;
    bool read;
  } cases[] = {
      {1000, 1000, true},
      {1001, 1000, false},
      {kDescriptorMaxBytes, kDescriptorMaxBytes, true},
      {kDescriptorMaxBytes + 1, kDescriptorMaxBytes, false},
      {kFileListMaxBytes + 1, kFileListMaxBytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::filesystem::path file = dir / "info.xml";
    forge::WriteDescriptorFile(file, "");
    std::filesystem::resize_file(file, c.size);
    std::string read = "stale";
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadDescriptorBytes(P(file), &read, c.bound), c.read);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read.size(), c.read ? c.size : 0u);
    EXPECT_EQ(printed, c.read ? "" : "file too large(" + file.string() + "), over " +
                                         std::to_string(c.bound >> 20) + " MiB. \n");
  }
}

TEST(ReadDescriptorBytes, RefusesWhatIsNotARegularFile) {
  forge::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  std::string read = "stale";
  EXPECT_FALSE(ReadDescriptorBytes(P(dir / "absent"), &read));
  EXPECT_EQ(read, "");
  EXPECT_FALSE(ReadDescriptorBytes(P(dir / "folder"), &read));
  EXPECT_FALSE(ReadDescriptorBytes(P(dir / "dangling"), &read));
  EXPECT_FALSE(ReadDescriptorBytes(FPath(), &read));
}

TEST(ReadDescriptorBytes, RefusesAPipeInsteadOfWaitingOnIt) {
  // A pipe named like a descriptor would hold the reader until some writer closed it. A writer
  // stands by here for a short while: if the reader opened the pipe, it gets a whole document
  // and the refusal below fails instead of hanging.
  forge::TempDir dir;
  const std::filesystem::path fifo = dir / "info.xml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        const char doc[] = "<info.xml/>";
        ssize_t written = write(fd, doc, sizeof doc - 1);
        (void)written;
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::string read;
  EXPECT_FALSE(ReadDescriptorBytes(P(fifo), &read));
  done = true;
  writer.join();
}

}  // namespace
