#include "base/run_items.h"

#include <cstring>
#include <utility>

void RunItems::Add(RunItem::Kind kind, const FPath& path, const FPath& moduleFile,
                   std::string entry, std::string reason, std::string linkTarget) {
  RunItem item;
  item.kind = kind;
  const std::u16string& text = path.Text();
  std::u16string root = m_root.Text();
  while (root.size() > 1 && root.back() == u'/') root.pop_back();
  if (!root.empty() && text.size() > root.size() && text.compare(0, root.size(), root) == 0 &&
      text[root.size()] == u'/') {
    item.path = FPath(text.substr(root.size() + 1));
  } else {
    item.path = path;
  }
  item.moduleFile = moduleFile;
  item.entry = std::move(entry);
  item.reason = std::move(reason);
  item.linkTarget = std::move(linkTarget);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_items.push_back(std::move(item));
}

std::vector<RunItem> RunItems::Items() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_items;
}

std::string SystemErrorText(int error) { return std::strerror(error); }
