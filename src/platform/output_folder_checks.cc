#include "platform/output_folder_checks.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

namespace platform {

std::filesystem::path ResolvedPath(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return {};
  return resolved.lexically_normal();
}

bool IsSameOrBelow(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const std::filesystem::path in = ResolvedPath(inner);
  const std::filesystem::path out = ResolvedPath(outer);
  if (in.empty() || out.empty()) return false;
  auto i = in.begin();
  for (auto o = out.begin(); o != out.end(); ++o, ++i) {
    // A trailing separator leaves an empty last component.
    if (o->empty() && std::next(o) == out.end()) break;
    if (i == in.end() || *i != *o) return false;
  }
  return true;
}

int ProbeFolderForFiles(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  const int unnamed = errno;
  // File systems without unnamed files answer one of these; anything else is the folder's own.
  if (unnamed != EOPNOTSUPP && unnamed != EISDIR && unnamed != EINVAL) return unnamed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
      random ^= static_cast<uint64_t>(::getpid()) << 20 | static_cast<uint64_t>(attempt);
    }
    char name[40];
    std::snprintf(name, sizeof(name), ".vantorix-probe-%016llx",
                  static_cast<unsigned long long>(random));
    const std::filesystem::path probe = folder / name;
    fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace platform
