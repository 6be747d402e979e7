#include "extract/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace {

// A folder descriptor, closed when it goes.
class DirFd {
 public:
  explicit DirFd(int fd = -1) : m_fd(fd) {}
  ~DirFd() { Reset(-1); }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  void Reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// The components of `relative` in the system's bytes, empty ones left out; false when there is
// none or one of them is "..".
bool SplitBelowRoot(const FPath& relative, std::vector<std::string>& parts) {
  const std::u16string& text = relative.Text();
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find(u'/', start);
    if (slash == std::u16string::npos) slash = text.size();
    if (slash > start) {
      FPath part(text.substr(start, slash - start));
      if (part.Text() == u"..") return false;
      std::string bytes = part.ToAnsi();
      if (bytes.empty() || bytes.find('\0') != std::string::npos) return false;
      parts.push_back(std::move(bytes));
    }
    start = slash + 1;
  }
  return !parts.empty();
}

int OpenRoot(const FPath& root) {
  if (root.empty()) return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::filesystem::path native = root.Native();
  platform::CreateDirectories(native);
  return ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The sub-folder `name` of `dir`, made if missing; -1 when it is a link, not a folder, or cannot
// be made.
int OpenSubfolder(int dir, const std::string& name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return ::openat(dir, name.c_str(), flags);
}

// Walks root and parts[0..count) down to the last of them, making missing folders.
bool OpenFolderChain(const FPath& root, const std::vector<std::string>& parts, size_t count,
                     DirFd& dir) {
  dir.Reset(OpenRoot(root));
  for (size_t i = 0; i < count && dir.get() >= 0; ++i)
    dir.Reset(OpenSubfolder(dir.get(), parts[i]));
  return dir.get() >= 0;
}

}  // namespace

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Open(const FPath& root, const FPath& relative, bool append) {
  Close();
  std::vector<std::string> parts;
  if (!SplitBelowRoot(relative, parts)) return false;
  DirFd dir;
  if (!OpenFolderChain(root, parts, parts.size() - 1, dir)) return false;
  const char* name = parts.back().c_str();

  int fd = -1;
  struct stat st;
  if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return false;
    if (append && S_ISREG(st.st_mode)) {
      // O_NONBLOCK: should the file have been swapped for a FIFO meanwhile, the open must not
      // wait for a reader; the type is checked again below.
      fd = ::openat(dir.get(), name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return false;
    } else if (::unlinkat(dir.get(), name, 0) != 0) {
      return false;
    }
  } else if (errno != ENOENT) {
    return false;
  }
  if (fd < 0)
    fd = ::openat(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_base = static_cast<uint64_t>(st.st_size);
  m_end = 0;
  return true;
}

bool OutputFile::WriteAt(uint64_t offset, const char* data, size_t count) {
  if (m_fd < 0) return false;
  while (count > 0) {
    ssize_t n = ::pwrite(m_fd, data, count, static_cast<off_t>(m_base + offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  if (offset > m_end) m_end = offset;
  return true;
}

bool OutputFile::ExtendTo(uint64_t size) {
  if (m_fd < 0) return false;
  if (size <= m_end) return true;
  if (::ftruncate(m_fd, static_cast<off_t>(m_base + size)) != 0) return false;
  m_end = size;
  return true;
}

bool OutputFile::SetTimes(int64_t accessed, int64_t modified) {
  if (m_fd < 0) return false;
  const struct timespec times[2] = {{static_cast<time_t>(accessed), 0},
                                    {static_cast<time_t>(modified), 0}};
  return ::futimens(m_fd, times) == 0;
}

bool OutputFile::Close() {
  if (m_fd < 0) return false;
  int fd = m_fd;
  m_fd = -1;
  return ::close(fd) == 0;
}

bool CreateFolderBelow(const FPath& root, const FPath& relative) {
  std::vector<std::string> parts;
  if (!SplitBelowRoot(relative, parts)) return false;
  DirFd dir;
  return OpenFolderChain(root, parts, parts.size(), dir);
}
