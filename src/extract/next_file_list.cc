#include "extract/next_file_list.h"

#include <string>

#include "descriptors/json_records.h"

namespace {

struct ListShapes {
  JsonShape scalar, time, stat, information, element, root;
  ListShapes() {
    time.kind = stat.kind = information.kind = element.kind = JsonShape::Kind::kObject;
    time.member = [this](const std::string& name) -> const JsonShape* {
      return name == "tv_sec" || name == "tv_nsec" ? &scalar : nullptr;
    };
    stat.member = [this](const std::string& name) -> const JsonShape* {
      return name == "st_atim" || name == "st_mtim" ? &time : nullptr;
    };
    information.member = [this](const std::string& name) -> const JsonShape* {
      if (name == "path") return &scalar;
      return name == "stat" ? &stat : nullptr;
    };
    element.member = [this](const std::string& name) -> const JsonShape* {
      if (name == "fileName" || name == "isUserTar") return &scalar;
      return name == "information" ? &information : nullptr;
    };
    root.kind = JsonShape::Kind::kRecords;
    root.element = &element;
  }
};

}  // namespace

Json::Value ReadNextFileList(const FPath& path, uint64_t maxBytes) {
  static const ListShapes shapes;
  // Only the root is a record array, so every element handed over is one of its own.
  Json::Value list(Json::arrayValue);
  JsonRecordSink sink;
  sink.element = [&list](ptrdiff_t, const Json::Value& element) { list.append(element); };
  const Json::Value root = ReadJsonRecords(path, shapes.root, sink, maxBytes);
  if (!root.isArray()) return root;
  for (const Json::Value& element : root) list.append(element);
  return list;
}
