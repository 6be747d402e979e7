#include "extract/output_paths.h"

#include <algorithm>
#include <utility>

FPath ModuleFolderName(const FString& moduleName) {
  FPath name = FPath::FromAnsi(moduleName);
  name.Sanitize();
  std::u16string text = name.Text();
  std::replace(text.begin(), text.end(), u'/', u'_');
  if (text == u"." || text == u"..") text.assign(text.size(), u'_');
  return FPath(std::move(text));
}

FPath ModuleFolder(const FPath& folder, const FString& moduleName) {
  FPath out = folder;
  out.Append(ModuleFolderName(moduleName));
  return out;
}

FPath RunOutputFolder(const std::string& outputFolder) { return FPath::FromAnsi(outputFolder); }

FPath ClassicRunFolder(const std::string& outputFolder, const FString& moduleName, bool twin) {
  return ModuleFolder(RunOutputFolder(outputFolder),
                      twin ? FString(moduleName + "_clone") : moduleName);
}

bool ReRootToModule(const FPath& rootName, FPath& entryPath) {
  const std::u16string& path = entryPath.Text();
  const std::u16string& root = rootName.Text();
  // An empty root would strip every entry's first folder and let unrelated folders collide.
  if (root.empty()) return true;
  const size_t slash = path.find(u'/');
  if (slash == std::u16string::npos || slash <= root.size()) return true;
  if (path.compare(slash - root.size(), root.size(), root) != 0) return true;
  FPath rerooted = rootName;
  rerooted.Append(FPath(path.substr(slash + 1)));
  entryPath = std::move(rerooted);
  return true;
}

FPath NextModuleOutputFolder(const FPath& outputFolder, const FString& moduleName) {
  return ModuleFolder(outputFolder, moduleName);
}

FPath NextListedFilePath(const FPath& moduleOutputFolder, const FPath& recordedPath) {
  if (recordedPath.HasDotDotComponent()) return FPath();
  FPath output = moduleOutputFolder;
  output.Append(recordedPath);
  return output;
}
