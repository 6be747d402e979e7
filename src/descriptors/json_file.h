// JSON documents (.info.json, manage.json) read with JsonCpp.
#pragma once

#include <json/json.h>

#include <cstddef>

#include "base/fpath.h"
#include "descriptors/descriptor_bytes.h"

// Reads the file whole and parses it with ParseJson; a file that cannot be read, or holds more
// than maxBytes, gives a null value.
Json::Value ReadJsonFile(const FPath& path, uint64_t maxBytes = kDescriptorMaxBytes);

// The reader settings of ParseJson: the builder's defaults plus numeric object keys.
void ApplyJsonReaderSettings(Json::CharReaderBuilder* builder);

// Parses with the reader builder's default settings plus numeric object keys. A syntax error
// prints "json parse err:..." and a reader exception "json parse exception:..."; either way the
// value built so far is answered, so a damaged document still gives what precedes the damage.
// An empty input gives a null value.
Json::Value ParseJson(const char* bytes, size_t length);
