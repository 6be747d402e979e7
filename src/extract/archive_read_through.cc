#include "extract/archive_read_through.h"

#include "extract/archive_extractor.h"
#include "platform/ring_pipe.h"

namespace {

// Counts the entries the extraction would write and refuses each, so nothing is written.
uint64_t CountEntries(ArchiveExtractor& reader) {
  uint64_t entries = 0;
  reader.ExtractEntries(FPath(),
                        [&entries](FPath&) {
                          ++entries;
                          return false;
                        },
                        ArchiveExtractor::ResultCallback());
  return entries;
}

}  // namespace

uint64_t ReadArchiveEntries(platform::RingPipe& pipe) {
  if (!pipe.ReadOpen()) return 0;
  ArchiveExtractor reader;
  reader.reportErrors = false;
  uint64_t entries = 0;
  if (reader.OpenPipe(pipe)) entries = CountEntries(reader);
  reader.CloseArchive();
  pipe.CloseRead();
  return entries;
}

uint64_t ReadArchiveFileEntries(const FPath& archiveFile) {
  ArchiveExtractor reader;
  reader.reportErrors = false;
  uint64_t entries = 0;
  if (reader.OpenFile(archiveFile)) entries = CountEntries(reader);
  reader.CloseArchive();
  return entries;
}
