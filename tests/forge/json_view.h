// What a reader of a given shape sees of a JSON value, to compare ParseJsonRecords with the tree
// ParseJson makes of the whole text (the tests and the fuzz target of the record reader).
#pragma once

#include <json/json.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "descriptors/json_records.h"

namespace forge {

// A shape with every kind in it: a header whose "version" members count, a record array "list"
// whose elements have two scalar members and an object member with one, and nothing else.
struct JsonViewShapes {
  JsonShape scalar, header, inner, element, records, root;
  JsonViewShapes();
};

// The elements ParseJsonRecords handed over, by their array's offset.
using HandedRecords = std::map<ptrdiff_t, std::vector<Json::Value>>;

// A sink that fills `handed`, following the arrays' moves.
JsonRecordSink SinkInto(HandedRecords* handed);

// The members the shape names, scalars as they are, containers where a scalar is read only as
// what they are ("<object>", "<array>"), record arrays element by element (those handed over
// first).
Json::Value SeenThroughShape(const Json::Value& value, const JsonShape* shape,
                             const HandedRecords& handed);

}  // namespace forge
