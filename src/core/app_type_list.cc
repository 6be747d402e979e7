#include "core/app_type_list.h"

#include <string_view>
#include <utility>

#include "base/codepage.h"
#include "core/module_locator.h"

namespace {

bool IsWeChat(const FString& name) {
  return name == "com.tencent.mm" || name == "com.tencent.wechat";
}

bool EndsWith(const FString& text, const std::string& suffix) {
  return !suffix.empty() && text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string TwinSuffixAnsi() { return AnsiFromUtf8("_分身"); }
std::string ResourceSuffixAnsi() { return AnsiFromUtf8("_资源文件"); }

AppTypeList BuildAppTypeList(const FPath& backupDir) {
  AppTypeList list;
  auto handler = std::make_shared<HuaweiBackupHandler>(backupDir);

  if (!handler->LoadDescriptor()) {
    list.message = AnsiFromUtf8("配置文件解析失败！");
    return list;
  }

  const std::string twinSuffix = TwinSuffixAnsi();
  int weChatIndex = -1;
  for (const auto& [name, module] : handler->m_modules) {
    if (LocateModule(*handler, name, false, nullptr).empty()) continue;
    list.entries.push_back(name);
    if (!IsWeChat(name)) continue;
    if (weChatIndex < 0) weChatIndex = static_cast<int>(list.entries.size()) - 1;
    if (!LocateModule(*handler, name, true, nullptr).empty()) {
      list.entries.push_back(FString(name + twinSuffix));
    }
  }

  if (list.entries.empty()) {
    list.message = AnsiFromUtf8("未发现可解析的数据文件！");
    return list;
  }
  list.selected = weChatIndex >= 0 ? weChatIndex : 0;
  list.handler = std::move(handler);
  return list;
}

AppTypeChoice ParseAppTypeEntry(const FString& entry) {
  AppTypeChoice choice;
  choice.moduleName = entry;
  const std::string twin = TwinSuffixAnsi();
  const std::string resource = ResourceSuffixAnsi();
  if (EndsWith(entry, twin)) {
    choice.moduleName.resize(entry.size() - twin.size());
    choice.twin = true;
  } else if (EndsWith(entry, resource)) {
    choice.moduleName.resize(entry.size() - resource.size());
    choice.resource = true;
  }
  return choice;
}

bool FolderHoldsDescriptor(const FPath& folder) {
  if (folder.empty()) return false;
  FPath infoXml = folder;
  infoXml.Append("info.xml");
  if (infoXml.Exists()) return true;
  FPath infoJson = folder;
  infoJson.Append(".info.json");
  return infoJson.Exists();
}
