// A private folder for scratch files of a run that must not write anywhere else: made under the
// system's temporary folder ($TMPDIR, else /tmp) with a unique name, mode 0700, and removed with
// what it holds when the object ends.
#pragma once

#include <filesystem>

namespace platform {

class ScratchFolder {
 public:
  ScratchFolder() = default;
  ~ScratchFolder() { Remove(); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // False when no folder could be made.
  bool Create();
  // Empty before Create.
  const std::filesystem::path& Path() const { return m_path; }
  // Removes the folder and everything in it. Idempotent.
  void Remove();

 private:
  std::filesystem::path m_path;
};

}  // namespace platform
