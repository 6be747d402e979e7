/*
 * Reduces a JSON value to the part a given shape reads, so that two ways of parsing one text can
 * be compared. A sink gathers the elements a record reader hands over, keyed by array offset, and
 * the recursive view then puts them in front of those still in the tree.
 */
#include "forge/json_view.h"

#include <utility>

namespace forge {

// The lambdas capture this and records points at element, so a copied object's shapes would still
// refer to the original. Keep one object in place while its shapes are in use.
JsonViewShapes::JsonViewShapes() {
  header.kind = inner.kind = element.kind = root.kind = JsonShape::Kind::kObject;
  header.member = [this](const std::string& n) -> const JsonShape* {
    return n.find("version") != std::string::npos ? &scalar : nullptr;
  };
  inner.member = [this](const std::string& n) -> const JsonShape* {
    return n == "path" ? &scalar : nullptr;
  };
  element.member = [this](const std::string& n) -> const JsonShape* {
    if (n == "name" || n == "size") return &scalar;
    return n == "info" ? &inner : nullptr;
  };
  records.kind = JsonShape::Kind::kRecords;
  records.element = &element;
  root.member = [this](const std::string& n) -> const JsonShape* {
    if (n == "head") return &header;
    return n == "list" ? &records : nullptr;
  };
}

JsonRecordSink SinkInto(HandedRecords* handed) {
  JsonRecordSink sink;
  sink.element = [handed](ptrdiff_t at, const Json::Value& e) { (*handed)[at].push_back(e); };
  sink.moved = [handed](ptrdiff_t from, ptrdiff_t to) {
    // Taken out and erased before the new key is written, so a move with equal offsets keeps its
    // elements. Whatever the target key held is replaced.
    std::vector<Json::Value> moved = std::move((*handed)[from]);
    handed->erase(from);
    (*handed)[to] = std::move(moved);
  };
  return sink;
}

Json::Value SeenThroughShape(const Json::Value& v, const JsonShape* shape,
                             const HandedRecords& handed) {
  if (shape == nullptr) return Json::Value("<unused>");
  if (shape->kind == JsonShape::Kind::kObject && v.isObject()) {
    Json::Value out(Json::objectValue);
    for (const std::string& name : v.getMemberNames()) {
      if (const JsonShape* member = shape->member(name)) {
        out[name] = SeenThroughShape(v[name], member, handed);
      }
    }
    return out;
  }
  if (shape->kind == JsonShape::Kind::kRecords && v.isArray()) {
    Json::Value out(Json::arrayValue);
    const auto early = handed.find(v.getOffsetStart());
    if (early != handed.end()) {
      for (const Json::Value& e : early->second) {
        out.append(SeenThroughShape(e, shape->element, handed));
      }
    }
    for (const Json::Value& e : v) out.append(SeenThroughShape(e, shape->element, handed));
    return out;
  }
  if (v.isObject()) return Json::Value("<object>");
  if (v.isArray()) return Json::Value("<array>");
  return v;
}

}  // namespace forge
