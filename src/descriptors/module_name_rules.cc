#include "descriptors/module_name_rules.h"

bool IsUnsafePathComponent(std::string_view text) {
  if (text == "." || text == "..") return true;
  return text.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}
