// A file system mounted for a test (a small tmpfs to fill, a read-only bind); needs root.
#pragma once

#include <errno.h>
#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace forge {

// A file system mounted for the length of a test; needs root (and a mount namespace that
// allows it), so `error` says why when it could not be had.
class TestMount {
 public:
  // A tmpfs of `size` (mount's size= syntax) at `dir`.
  static TestMount Tmpfs(const std::filesystem::path& dir, const std::string& size) {
    TestMount m(dir);
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      m.m_error = std::string("mount -t tmpfs: ") + std::strerror(errno);
    } else {
      m.m_mounted = true;
    }
    return m;
  }
  // `dir` bound onto itself read-only, so that even root cannot write below it.
  static TestMount ReadOnlyBind(const std::filesystem::path& dir) {
    TestMount m(dir);
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      m.m_error = std::string("mount --bind: ") + std::strerror(errno);
      return m;
    }
    m.m_mounted = true;
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      m.m_error = std::string("mount -o remount,ro: ") + std::strerror(errno);
    }
    return m;
  }

  TestMount(TestMount&& other) noexcept
      : m_dir(std::move(other.m_dir)), m_mounted(other.m_mounted), m_error(other.m_error) {
    other.m_mounted = false;
  }
  ~TestMount() {
    if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
  }
  bool ok() const { return m_mounted && m_error.empty(); }
  const std::string& error() const { return m_error; }

 private:
  explicit TestMount(std::filesystem::path dir) : m_dir(std::move(dir)) {}
  std::filesystem::path m_dir;
  bool m_mounted = false;
  std::string m_error;
};

}  // namespace forge
