// The file lists of a classic backup's media. Beside info.xml, a backup folder and its
// first-level folders may hold XML documents whose root element is "Multimedia": one "File"
// child per stored file, with the file's original path on the phone ("Path") and the initial
// counter block of its encryption ("Iv", 32 hexadecimal digits).
#pragma once

#include <vector>

#include "base/fpath.h"
#include "base/fstring.h"

// One "File" element, its texts as the list gives them (UTF-8, entities replaced); a missing
// child gives empty text.
struct MultimediaListEntry {
  FString path;
  FString iv;
};

// Reads the list at `path` under the same rules as info.xml (record by record, recovering parser, no
// entity declarations, no network). False, with `entries` empty, when the file does not read as
// a document whose root element is "Multimedia".
bool ReadMultimediaList(const FPath& path, std::vector<MultimediaListEntry>* entries);
