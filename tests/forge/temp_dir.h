// A fresh folder under the system's temporary folder, removed with everything in it when the
// object ends.
#pragma once

#include <filesystem>
#include <string>

namespace forge {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  // A path inside the folder.
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

}  // namespace forge
