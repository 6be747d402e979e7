/*
 * Wraps std::filesystem and a few POSIX calls so that a failure comes back as false, -1, 0 or a
 * shorter list. WalkRegularFiles carries both the sorted listing and the search for a first file,
 * each steering it through the visitor's answer. RegularFileBytes chooses between one file, one
 * level and the whole tree, and leaves the work to the other functions here. No state is kept
 * between calls.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

bool PathExists(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  return st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
}

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool CreateDirectories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // Judged by the error code, since create_directories itself returns false when the folder was
  // already there.
  return !ec;
}

bool SetFileTimes(const fs::path& path, int64_t accessed, int64_t modified) {
  return SetFileTimes(path, accessed, modified, 0, 0);
}

bool SetFileTimes(const fs::path& path, int64_t accessed, int64_t modified, int64_t accessedNsec,
                  int64_t modifiedNsec) {
  struct timespec times[2];
  // utimensat expects the access time first and the modification time second.
  times[0].tv_sec = static_cast<time_t>(accessed);
  times[0].tv_nsec = static_cast<long>(accessedNsec);
  times[1].tv_sec = static_cast<time_t>(modified);
  times[1].tv_nsec = static_cast<long>(modifiedNsec);
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::string> ListRegularFiles(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // An entry that cannot be examined is passed over; its own error code keeps it from ending the
    // loop. Links are followed here, so a link to a regular file is listed.
    if (it->is_regular_file(sec)) names.push_back(it->path().filename().string());
  }
  return names;
}

namespace {

// Calls `visit` with each regular file below the folder (links not followed, unreadable folders
// skipped) until it answers false.
template <typename Visit>
void WalkRegularFiles(const fs::path& folder, Visit&& visit) {
  std::error_code ec;
  // symlink_status makes a link to a folder fail this test, so the walk does not start through a
  // link.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // is_regular_file follows links, so without the first test a link to a file would be visited.
    if (it->is_symlink(sec) || !it->is_regular_file(sec)) continue;
    if (!visit(it->path())) return;
  }
}

}  // namespace

std::vector<std::string> ListRegularFilesBelow(const fs::path& folder) {
  std::vector<std::string> paths;
  WalkRegularFiles(folder, [&](const fs::path& file) {
    // Compares text only: below "/out", "/out/a/b.txt" becomes "a/b.txt".
    paths.push_back(file.lexically_relative(folder).string());
    return true;
  });
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool HoldsRegularFileBelow(const fs::path& folder, bool (*skip)(std::string_view name)) {
  bool found = false;
  WalkRegularFiles(folder, [&](const fs::path& file) {
    // Answering true carries the walk on, false ends it. The name is a view into a temporary path,
    // so `skip` must not keep it after returning.
    if (skip != nullptr && skip(file.filename().native())) return true;
    found = true;
    return false;
  });
  return found;
}

uint64_t RegularFileBytes(const fs::path& path, bool wholeTree) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return 0;
  if (fs::is_regular_file(status)) {
    const int64_t size = FileSize(path);
    // FileSize answers -1 on failure, which the unsigned cast would turn into
    // 18446744073709551615.
    return size > 0 ? static_cast<uint64_t>(size) : 0;
  }
  if (!fs::is_directory(status)) return 0;
  if (wholeTree) return RegularFileBytesBelow(path);
  uint64_t total = 0;
  for (const std::string& name : ListRegularFiles(path)) {
    const int64_t size = FileSize(path / name);
    if (size > 0) total += static_cast<uint64_t>(size);
  }
  return total;
}

bool LastWriteTime(const fs::path& path, int64_t* seconds) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  *seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  return true;
}

int64_t FileSize(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

bool RemoveFile(const fs::path& path) {
  std::error_code ec;
  // fs::remove would delete an empty folder too. A link to a folder passes this test and is
  // removed as a link.
  if (fs::is_directory(fs::symlink_status(path, ec))) return false;
  return fs::remove(path, ec) && !ec;
}

std::vector<std::string> ListSubfolders(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // is_directory follows links, hence the second test for links to folders.
    if (it->is_directory(sec) && !it->is_symlink(sec)) {
      names.push_back(it->path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool ModificationTime(const fs::path& path, int64_t* seconds, int64_t* nanoseconds) {
  struct stat st;
  // Unlike LastWriteTime, which uses lstat, this gives the time of a link's target, and fails for
  // a dangling link.
  if (stat(path.c_str(), &st) != 0) return false;
  *seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  *nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return true;
}

uint64_t RegularFileBytesBelow(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // An error in the walk ends it, and the bytes added so far are the answer.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryError;
    // Counting goes by name, so a file with two hard links below the folder adds its size twice.
    if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
    const uintmax_t size = it->file_size(entryError);
    if (!entryError) total += size;
  }
  return total;
}

}  // namespace platform
