#include "descriptors/multimedia_list.h"

#include <string>
#include <utility>

#include "descriptors/xml_records.h"

bool ReadMultimediaList(const FPath& path, std::vector<MultimediaListEntry>* entries) {
  entries->clear();
  std::vector<MultimediaListEntry> read;
  std::string root;
  const bool ok = ReadXmlRecords(path, &root, [&](const XmlNode& file) {
    if (!file.Matches("File")) return;
    read.push_back({file.FindChild("Path").Text(), file.FindChild("Iv").Text()});
  });
  if (!ok || root != "Multimedia") return false;
  *entries = std::move(read);
  return true;
}
