#include "descriptors/multimedia_list.h"

#include <libxml/tree.h>

#include "descriptors/xml_document.h"

bool ReadMultimediaList(const FPath& path, std::vector<MultimediaListEntry>* entries) {
  entries->clear();
  XmlDocument doc;
  if (!doc.Load(path)) return false;
  const XmlNode root = doc.Root();
  if (xmlStrcmp(root.Raw()->name, reinterpret_cast<const xmlChar*>("Multimedia")) != 0) {
    return false;
  }
  for (XmlNode file = root.FindChild("File"); file; file = file.FindNext("File")) {
    entries->push_back({file.FindChild("Path").Text(), file.FindChild("Iv").Text()});
  }
  return true;
}
