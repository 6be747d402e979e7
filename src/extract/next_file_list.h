// A NEXT module's manage.json, read for the members the extraction uses: each element's
// fileName, information.path, the seconds and nanoseconds of information.stat's st_atim and
// st_mtim, and isUserTar. The rest of the text never becomes a tree, so a long list takes a
// fraction of the memory JsonCpp's whole tree would.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "base/fpath.h"
#include "extract/next_list_entry.h"

class JsonRecordStream;

// The list as ReadJsonFile would answer it, less the members nothing reads: the same messages,
// the same elements in order (a damaged list's partial last one included), a root that is no
// array as it is. Null when the file cannot be read or holds more than maxBytes.
Json::Value ReadNextFileList(const FPath& path, uint64_t maxBytes);

// The elements of a list one by one, as ReadNextFileList answers them. A list is read to its end
// first, to know where (if anywhere) the walk meets a token it is not sure of, and then element
// by element, holding one element at a time; read beside, the first reading keeps the elements
// it passes for the second (a bounded number ahead of it), which reads again only those it did
// not keep. A list damaged there has the rest of its
// text parsed after the first reading, with the line breaks before it, so that its messages
// (those of ReadNextFileList) come before the first element and its last elements are JsonCpp's;
// one that is no array, unreadable, or whose rest or line breaks are long, is read whole as
// ReadNextFileList reads it.
class NextFileList {
 public:
  // How many elements a first reading beside keeps for the walk: while the walk takes them, at
  // most `ahead` of it (the reading then waits); once the walk waits for the reading's end
  // (Settle), up to this many elements, or entries (a few hundred bytes each), in all. Past
  // that the reading goes on without keeping them, and the walk reads them again from the file.
  // At least one is kept ahead.
  struct Keeping {
    size_t ahead = 2048;
    size_t elementsWhileSettling = 16384;
    size_t entriesWhileSettling = 65536;
  };
  NextFileList();
  explicit NextFileList(Keeping keeping);
  ~NextFileList();
  NextFileList(const NextFileList&) = delete;
  NextFileList& operator=(const NextFileList&) = delete;

  // The decrypted list at `path`: false when ReadNextFileList answers no array. With `beside`,
  // a list of a size that is never read whole has its first reading done on a thread of its
  // own, and the elements are answered as soon as that reading has passed them; Open returns
  // once the first element has been passed (or the reading ended), and the caller calls Settle
  // before anything it says. With `entries`, the elements are taken as entries only (the
  // Next that answers them), which the first reading beside then takes out itself.
  bool Open(const FPath& path, uint64_t maxBytes, bool beside = false, bool entries = false);
  // Waits for the first reading to end and says what a damaged list says (once): what Open
  // says without `beside`. Called by itself once the elements read one by one run out.
  void Settle();
  // Whether Settle has nothing left to wait for.
  bool Settled() const { return !m_first; }
  // Whether the first reading beside failed (a read that failed, the file grown past its bound)
  // after elements had been answered: the list ended with them and the rest was not read.
  bool Failed() const { return m_failed; }
  // The list as it is stored in the backup, when it is a list as it stands: a JSON array whose
  // elements carry "fileName" (or an empty one). Read quietly and strictly: a damaged or
  // encrypted list is no list here (false), and only a file that begins with '[' is read.
  bool OpenStored(const FPath& path, uint64_t maxBytes);
  // The next element; false after the last. Not for a list opened for entries.
  bool Next(Json::Value* element);
  // What the extraction takes from the next element; false after the last.
  bool Next(NextListEntry* entry);
  // Whether the opened list is read element by element (else it was read whole).
  bool OneByOne() const { return m_oneByOne; }

 private:
  // A first reading to its end or to where the walk stopped (then `tail` is the text of the
  // rest, see JsonRecordStream::TailText); false when the list must be read whole.
  // `named`: an element answered carries "fileName"; `any`: an element was answered.
  bool ReadsThrough(const FPath& path, uint64_t maxBytes, bool* named, bool* any,
                    std::string* tail, bool* stopped);
  void Close();
  // Opens the list and starts its first reading beside; false when the list is not one for it.
  bool StartBeside(const FPath& path, uint64_t maxBytes);
  // The next element the first reading beside passed and did not keep, read again from the
  // file; false when it is not there (the file changed).
  bool ReadAgain(Json::Value* element);
  // An element kept by the first reading beside, or an entry kept or taken out of it.
  struct Kept {
    Json::Value element;
    NextListEntry entry;
  };
  // The next element into `element`, or what is taken from it into `entry` (one of them).
  bool Take(Json::Value* element, NextListEntry* entry);
  bool Answer(Kept& kept, Json::Value* element, NextListEntry* entry);
  // The outcome of the first reading, as Open without `beside` takes it; false: no array.
  bool TakeFirstReading(bool ok, bool stopped, const std::string& tail);

  struct FirstReading;
  std::unique_ptr<FirstReading> m_first;  // a first reading beside, until it is settled
  uint64_t m_taken = 0;                   // elements answered from the stream
  uint64_t m_limit = UINT64_MAX;          // elements the first reading passed, once settled

  const Keeping m_keeping;
  std::deque<Kept> m_kept;   // kept by a first reading beside that was settled
  bool m_beside = false;     // read one by one after a first reading beside
  bool m_entries = false;    // opened for entries
  uint64_t m_maxBytes = 0;

  int m_fd = -1;
  std::unique_ptr<JsonRecordStream> m_stream;
  Json::Value m_whole;  // a list read whole, or the last elements of a damaged one
  Json::ArrayIndex m_next = 0;
  bool m_oneByOne = false;
  bool m_failed = false;
};
