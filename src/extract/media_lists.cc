#include "extract/media_lists.h"

#include <algorithm>
#include <string_view>

#include "base/apple_double.h"
#include "descriptors/multimedia_list.h"
#include "platform/file_system.h"

namespace {

constexpr std::string_view kListSuffix = ".xml";
constexpr std::string_view kStoredSuffix = ".enc";

bool IsXmlName(const std::string& name) {
  return name.size() > kListSuffix.size() &&
         name.compare(name.size() - kListSuffix.size(), kListSuffix.size(), kListSuffix) == 0;
}

// The XML files directly in a folder, sorted by name.
std::vector<std::string> XmlFilesIn(const FPath& folder) {
  std::vector<std::string> names;
  for (std::string& name : platform::ListRegularFiles(folder.Native())) {
    if (IsXmlName(name) && !IsAppleDoubleName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

FPath Child(const FPath& folder, const std::string& systemName) {
  return FPath(folder.Text(), FPath::FromAnsi(systemName));
}

bool IsStoredBelow(const FPath& folder, const FPath& relative) {
  if (relative.empty() || relative.HasDotDotComponent()) return false;
  FPath stored(folder.Text(), relative);
  stored.Concat(kStoredSuffix);
  return platform::IsRegularFile(stored.Native());
}

// The kind whose folder stores the file, in the media table's order; null when none does.
const MediaKindFolder* StoringKind(const std::vector<MediaKindFolder>& kinds,
                                   const FPath& relative) {
  for (const MediaKindFolder& k : kinds) {
    if (IsStoredBelow(k.folder, relative)) return &k;
  }
  return nullptr;
}

// The kind a list file is named after: its name without ".xml" is the kind or its folder name.
const MediaKindFolder* NamedKind(const std::vector<MediaKindFolder>& kinds,
                                 const std::string& listName) {
  const std::string stem = listName.substr(0, listName.size() - kListSuffix.size());
  for (const MediaKindFolder& k : kinds) {
    if (stem == k.kind || stem == k.folder.FileName().ToAnsi()) return &k;
  }
  return nullptr;
}

ListedMediaFile Listed(const FPath& list, const MultimediaListEntry& entry) {
  return {list, entry.path, entry.iv, MediaRelativePath(entry.path)};
}

}  // namespace

FPath MediaRelativePath(const FString& listedPath) {
  FPath path = FPath::FromUtf8(listedPath);  // sanitised: '\' is now '/'
  const std::u16string& text = path.Text();
  size_t start = 0;
  while (start < text.size() && text[start] == u'/') ++start;
  return FPath(text.substr(start));
}

MediaKindLists ReadMediaKindLists(const FPath& backupDir, const std::vector<MediaKindFolder>& kinds,
                                  size_t index) {
  MediaKindLists lists;
  const MediaKindFolder& own = kinds[index];
  std::vector<MultimediaListEntry> entries;

  for (const std::string& name : XmlFilesIn(own.folder)) {
    const FPath list = Child(own.folder, name);
    if (!ReadMultimediaList(list, &entries)) continue;
    lists.listFiles.push_back(name);
    for (const MultimediaListEntry& entry : entries) lists.files.push_back(Listed(list, entry));
  }

  for (const std::string& name : XmlFilesIn(backupDir)) {
    const FPath list = Child(backupDir, name);
    if (!ReadMultimediaList(list, &entries)) continue;
    std::vector<const MediaKindFolder*> owners(entries.size(), nullptr);
    const MediaKindFolder* home = nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
      owners[i] = StoringKind(kinds, MediaRelativePath(entries[i].path));
      if (home == nullptr) home = owners[i];
    }
    if (home == nullptr) home = NamedKind(kinds, name);
    for (size_t i = 0; i < entries.size(); ++i) {
      const MediaKindFolder* owner = owners[i] != nullptr ? owners[i] : home;
      if (owner == &own) lists.files.push_back(Listed(list, entries[i]));
    }
  }
  return lists;
}
