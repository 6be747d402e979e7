// The listed files of one media kind: the "Multimedia" lists in the kind's folder and in the
// backup folder itself, resolved to the files the kind's folder stores for them.
//
// A list names a file by its original path on the phone; the stored file is that path, leading
// separators dropped and '\' turned into '/', plus ".enc", below a first-level folder of the
// backup folder. A list in the kind's folder speaks of that folder. A list in the backup folder
// may speak of several kinds: each of its entries belongs to the first kind (in the media
// table's order) whose folder stores its file, and an entry stored nowhere (a file the backup
// promised and does not hold) to the kind of the list's first stored entry, or, when none is
// stored, to the kind the list file is named after (its name without ".xml" is the kind or the
// name of the kind's folder: "photo.xml", "pictures.xml").
#pragma once

#include <string>
#include <vector>

#include "base/fpath.h"
#include "base/fstring.h"

struct ListedMediaFile {
  FPath list;        // the list that names it
  FString listedPath;  // "Path" as the list gives it
  FString iv;          // "Iv" as the list gives it
  // The original path made relative: sanitised, leading separators dropped; empty when nothing
  // is left. May hold a ".." component, which the caller refuses.
  FPath relative;
};

struct MediaKindLists {
  std::vector<ListedMediaFile> files;  // the kind's folder's lists first, each in list order
  // Paths (system bytes, relative to the kind's folder) of the lists inside the kind's folder:
  // they are no media files of their own.
  std::vector<std::string> listFiles;
};

// The original path as a path relative to the stored folder.
FPath MediaRelativePath(const FString& listedPath);

// A media kind of the backup with its folder (LocateMediaKind).
struct MediaKindFolder {
  FString kind;
  FPath folder;
};

// The listed files of `kinds[index]`; `kinds` holds the backup's kinds that have a folder, in
// the media table's order.
MediaKindLists ReadMediaKindLists(const FPath& backupDir, const std::vector<MediaKindFolder>& kinds,
                                  size_t index);
