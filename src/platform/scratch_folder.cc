#include "platform/scratch_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace platform {

bool ScratchFolder::Create() {
  Remove();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  pattern += "/vantorix-XXXXXX";
  // mkdtemp makes the folder 0700 under a name nobody else holds.
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  m_path = pattern;
  return true;
}

void ScratchFolder::Remove() {
  if (m_path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
  m_path.clear();
}

}  // namespace platform
