// A NEXT module's decrypted manage.json, read for the members the extraction uses: each
// element's fileName, information.path, the seconds and nanoseconds of information.stat's
// st_atim and st_mtim, and isUserTar. The rest of the text never becomes a tree, so a long list
// takes a fraction of the memory JsonCpp's whole tree would.
#pragma once

#include <json/json.h>

#include <cstdint>

#include "base/fpath.h"

// The list as ReadJsonFile would answer it, less the members nothing reads: the same messages,
// the same elements in order (a damaged list's partial last one included), a root that is no
// array as it is. Null when the file cannot be read or holds more than maxBytes.
Json::Value ReadNextFileList(const FPath& path, uint64_t maxBytes);
