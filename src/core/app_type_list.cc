#include "core/app_type_list.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/codepage.h"
#include "descriptors/module_name_rules.h"
#include "base/diag.h"
#include "core/media_locator.h"
#include "core/module_locator.h"

namespace {

constexpr uint64_t kListDiagnosticsShown = 20;

bool IsWeChat(const FString& name) {
  return name == "com.tencent.mm" || name == "com.tencent.wechat";
}

bool EndsWith(const FString& text, const std::string& suffix) {
  return !suffix.empty() && text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Entries in the order a person reads them: the apps by name, compared as the bytes of their
// UTF-8 text (the same order whatever the ANSI code page), each twin entry right after its app,
// then the resource entries in the order they came.
void OrderEntries(std::vector<FString>& entries) {
  const std::string twin = TwinSuffixAnsi();
  const std::string resource = ResourceSuffixAnsi();
  struct Keyed {
    std::string name;  // UTF-8 of the app's name
    int rank;          // 0 the app, 1 its twin, 2 a resource entry
    FString entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (FString& entry : entries) {
    Keyed k{{}, 0, std::move(entry)};
    if (EndsWith(k.entry, resource)) {
      k.rank = 2;
    } else {
      std::string app = k.entry;
      if (EndsWith(k.entry, twin)) {
        app.resize(app.size() - twin.size());
        k.rank = 1;
      }
      k.name = WideToMultiByte(CodePage::Utf8, MultiByteToWide(CodePage::Acp, app));
    }
    keyed.push_back(std::move(k));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if ((a.rank == 2) != (b.rank == 2)) return b.rank == 2;
    if (a.rank == 2) return false;
    return std::tie(a.name, a.rank) < std::tie(b.name, b.rank);
  });
  entries.clear();
  for (Keyed& k : keyed) entries.push_back(std::move(k.entry));
}

}  // namespace

std::string TwinSuffixAnsi() { return AnsiFromUtf8("_分身"); }
std::string ResourceSuffixAnsi() { return AnsiFromUtf8("_资源文件"); }

std::shared_ptr<HuaweiBackupHandler> LoadBackupHandler(const FPath& backupDir) {
  auto handler = std::make_shared<HuaweiBackupHandler>(backupDir);
  if (!handler->LoadDescriptor()) return nullptr;
  return handler;
}

AppTypeList BuildAppTypeList(const FPath& backupDir) {
  AppTypeList list;
  std::shared_ptr<HuaweiBackupHandler> handler = LoadBackupHandler(backupDir);
  if (!handler) {
    list.message = AnsiFromUtf8("配置文件解析失败！");
    return list;
  }

  const std::string twinSuffix = TwinSuffixAnsi();
  // Why modules were passed over goes to standard error, apart from the list; a descriptor of a
  // million modules without data is summed up after the first lines.
  DiagToStderrScope toStderr(kListDiagnosticsShown);
  for (const auto& [name, module] : handler->m_modules) {
    if (LocateModule(*handler, name, false, nullptr).empty()) continue;
    list.entries.push_back(name);
    if (!IsWeChat(name)) continue;
    if (!LocateModule(*handler, name, true, nullptr).empty()) {
      list.entries.push_back(FString(name + twinSuffix));
    }
  }

  // After the apps: each media kind whose folder holds files, in the media table's order, then
  // the installation packages.
  const std::string resourceSuffix = ResourceSuffixAnsi();
  for (const FString& kind : handler->m_mediaKinds) {
    if (LocateMediaKind(*handler, kind).empty()) continue;
    list.entries.push_back(FString(kind + resourceSuffix));
  }
  if (!LocateInstallPackages(*handler).empty()) {
    list.entries.push_back(FString(InstallPackagesNameAnsi() + resourceSuffix));
  }

  if (list.entries.empty()) {
    list.message = AnsiFromUtf8("未发现可解析的数据文件！");
    return list;
  }
  OrderEntries(list.entries);
  const auto weChat = std::find_if(list.entries.begin(), list.entries.end(), IsWeChat);
  list.selected = weChat == list.entries.end() ? 0 : static_cast<int>(weChat - list.entries.begin());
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

bool ChoiceNamesModule(HuaweiBackupHandler& handler, const AppTypeChoice& choice) {
  if (choice.moduleName.empty() || IsUnsafePathComponent(choice.moduleName)) return false;
  if (choice.resource) return true;
  return handler.LoadDescriptor() && handler.FindModule(choice.moduleName) != nullptr;
}
