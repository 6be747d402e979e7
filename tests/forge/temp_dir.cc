/*
 * Makes a uniquely named folder with mkdtemp and deletes it in the destructor, where errors are
 * ignored.
 */
#include "forge/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>
#include <system_error>

namespace forge {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vantorix-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; give write access back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory() and chmod follow links, so without the is_symlink() test a linked folder
    // outside the tree would have its mode changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  chmod(m_path.c_str(), 0700);
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace forge
