#include "extract/next_file_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "crypto/file_decryptor.h"
#include "descriptors/descriptor_bytes.h"
#include "descriptors/json_file.h"
#include "descriptors/json_records.h"
#include "extract/next_list_entry.h"
#include "platform/backup_file.h"

namespace {

// Enough of a stored list to see whether it begins as JSON text.
constexpr size_t kListProbeBytes = 64;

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

const ListShapes& Shapes() {
  static const ListShapes shapes;
  return shapes;
}

bool CarriesFileName(const Json::Value& element) {
  static constexpr char kName[] = "fileName";
  return element.isObject() && element.find(kName, kName + sizeof kName - 1) != nullptr;
}

// The text parsed quietly and strictly: false on any error, or when it is no array.
bool ParseStrictly(const std::string& bytes, Json::Value* list) {
  Json::CharReaderBuilder builder;
  ApplyJsonReaderSettings(&builder);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &root, &errors)) return false;
  } catch (const std::exception&) {
    return false;
  }
  if (!root.isArray()) return false;
  *list = std::move(root);
  return true;
}

// The stored list parsed whole, quietly and strictly, when its elements carry "fileName".
bool ParseStoredList(const FPath& path, uint64_t maxBytes, Json::Value* list) {
  std::string bytes;
  Json::Value root;
  if (!ReadDescriptorBytes(path, &bytes, maxBytes) || !ParseStrictly(bytes, &root)) return false;
  bool carries = root.empty();
  for (const Json::Value& element : root) carries = carries || CarriesFileName(element);
  if (!carries) return false;
  *list = std::move(root);
  return true;
}

// A list this long is never read whole for its size: what makes the walk read it whole (a head,
// line breaks or rest of more than 32 MiB, an element of more than 32 MiB) cannot happen in it.
// Once the first reading beside has passed an element, the list is answered one by one.
constexpr uint64_t kBesideMaxBytes = uint64_t{32} << 20;

// A first reading to the end of the list or to where the walk stopped (then `tail` is the text
// of the rest, see JsonRecordStream::TailText); `ok` false when the list must be read whole.
// `named`: an element passed carries "fileName"; `any`: an element was passed.
struct FirstPass {
  bool ok = false, named = false, any = false, stopped = false;
  std::string tail;
};

// Reads the list at `fd` from its start by positioned reads, calling `passed` with each element
// (its to keep); an answer false from it ends the reading (then nothing is told).
template <typename Passed>
FirstPass ReadFirst(int fd, uint64_t maxBytes, Passed&& passed) {
  FirstPass pass;
  JsonRecordStream first(fd, Shapes().element, maxBytes, JsonRecordStream::kPieceBytes, 0);
  Json::Value element;
  JsonRecordStream::Step step;
  while ((step = first.Next(&element)) == JsonRecordStream::Step::kRecord) {
    pass.any = true;
    pass.named = pass.named || CarriesFileName(element);
    if (!passed(element)) return pass;
  }
  if (step == JsonRecordStream::Step::kStopped) {
    if (!first.TailText(&pass.tail)) return pass;
    pass.stopped = true;
  }
  pass.ok = true;
  return pass;
}

}  // namespace


// The first reading on a thread of its own: how many elements it has passed, those it keeps for
// the walk, and its outcome.
struct NextFileList::FirstReading {
  std::mutex mutex;
  std::condition_variable changed;  // an element passed, or the reading ended
  std::condition_variable room;     // an element taken, or the reading is to go on regardless
  uint64_t passed = 0;
  std::deque<Kept> kept;         // the elements passed and not taken yet, in order
  bool keeping = true;           // every element passed so far was kept
  bool settling = false;         // Settle waits for the end: kept elements no longer hold it up
  bool done = false;
  bool cancel = false;
  FirstPass pass;
  std::thread thread;
};

Json::Value ReadNextFileList(const FPath& path, uint64_t maxBytes) {
  // Only the root is a record array, so every element handed over is one of its own.
  Json::Value list(Json::arrayValue);
  JsonRecordSink sink;
  sink.element = [&list](ptrdiff_t, const Json::Value& element) { list.append(element); };
  const Json::Value root = ReadJsonRecords(path, Shapes().root, sink, maxBytes);
  if (!root.isArray()) return root;
  for (const Json::Value& element : root) list.append(element);
  return list;
}

NextFileList::NextFileList() : m_keeping() {}

NextFileList::NextFileList(Keeping keeping) : m_keeping(keeping) {}

NextFileList::~NextFileList() { Close(); }

void NextFileList::Close() {
  if (m_first) {
    {
      const std::lock_guard<std::mutex> lock(m_first->mutex);
      m_first->cancel = true;
    }
    m_first->room.notify_one();
    m_first->thread.join();
    m_first.reset();
  }
  m_taken = 0;
  m_limit = UINT64_MAX;
  m_kept.clear();
  m_beside = false;
  m_stream.reset();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_whole = Json::Value();
  m_next = 0;
  m_oneByOne = false;
  m_failed = false;
}

bool NextFileList::ReadsThrough(const FPath& path, uint64_t maxBytes, bool* named, bool* any,
                                std::string* tail, bool* stopped) {
  Close();
  // A regular file within the bound, as ReadDescriptorBytes takes it (which says what is wrong
  // when the list is then read whole).
  m_fd = platform::OpenForReading(path.Native());
  if (m_fd < 0) return false;
  struct stat st;
  if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > maxBytes) {
    return false;
  }
  FirstPass pass = ReadFirst(m_fd, maxBytes, [](Json::Value&) { return true; });
  *named = pass.named;
  *any = pass.any;
  *stopped = pass.stopped;
  if (!pass.ok) return false;
  *tail = std::move(pass.tail);
  if (::lseek(m_fd, 0, SEEK_SET) != 0) return false;
  m_stream = std::make_unique<JsonRecordStream>(m_fd, Shapes().element, maxBytes);
  m_stream->KeepLines(false);
  m_oneByOne = true;
  return true;
}

bool NextFileList::StartBeside(const FPath& path, uint64_t maxBytes) {
  Close();
  m_fd = platform::OpenForReading(path.Native());
  if (m_fd < 0) return false;
  struct stat st;
  if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > std::min(maxBytes, kBesideMaxBytes)) {
    Close();
    return false;
  }
  auto first = std::make_unique<FirstReading>();
  FirstReading& f = *first;
  const int fd = m_fd;
  const bool entries = m_entries;
  const size_t ahead = std::max<size_t>(1, m_keeping.ahead);  // none ahead would wait for ever
  const size_t settling = entries ? m_keeping.entriesWhileSettling : m_keeping.elementsWhileSettling;
  try {
    f.thread = std::thread([&f, fd, maxBytes, entries, ahead, settling] {
      FirstPass pass = ReadFirst(fd, maxBytes, [&](Json::Value& element) {
        // Taken out of the element here, off the walk's thread, when that is all it needs.
        Kept kept;
        if (entries) {
          kept.entry = NextListEntryOf(element);
        } else {
          kept.element = std::move(element);
        }
        bool cancel;
        {
          std::unique_lock<std::mutex> lock(f.mutex);
          if (f.keeping) {
            f.room.wait(lock, [&] {
              return f.kept.size() < ahead || f.settling || f.cancel;
            });
            if (f.kept.size() < (f.settling ? std::max(ahead, settling) : ahead)) {
              f.kept.push_back(std::move(kept));
            } else {
              f.keeping = false;
            }
          }
          ++f.passed;
          cancel = f.cancel;
        }
        f.changed.notify_one();
        return !cancel;
      });
      {
        const std::lock_guard<std::mutex> lock(f.mutex);
        f.pass = std::move(pass);
        f.done = true;
      }
      f.changed.notify_one();
    });
  } catch (const std::system_error&) {
    Close();
    return false;
  }
  m_first = std::move(first);
  m_maxBytes = maxBytes;
  m_beside = true;
  m_oneByOne = true;
  return true;
}

bool NextFileList::TakeFirstReading(bool ok, bool stopped, const std::string& tail) {
  if (!ok) return false;
  if (!stopped) return true;
  // Its messages are said here; the text begins as an array, so the answer is one.
  m_whole = ParseJson(tail.data(), tail.size());
  return m_whole.isArray();
}

bool NextFileList::Open(const FPath& path, uint64_t maxBytes, bool beside, bool entries) {
  bool named = false, any = false, stopped = false;
  std::string tail;
  Close();
  m_entries = entries;
  if (beside && StartBeside(path, maxBytes)) {
    FirstReading& f = *m_first;
    {
      std::unique_lock<std::mutex> lock(f.mutex);
      f.changed.wait(lock, [&f] { return f.passed > 0 || f.done; });
      if (!f.done) return true;
    }
    // A list read through already (one that ends before its first element, or is damaged
    // there, among them): as without `beside`.
    f.thread.join();
    const FirstPass pass = std::move(f.pass);
    m_limit = f.passed;
    m_kept = std::move(f.kept);
    m_first.reset();
    if (TakeFirstReading(pass.ok, pass.stopped, pass.tail)) return true;
    const bool whole = !pass.ok;
    Close();
    if (!whole) return false;
  } else if (ReadsThrough(path, maxBytes, &named, &any, &tail, &stopped)) {
    if (TakeFirstReading(true, stopped, tail)) return true;
    Close();
    return false;
  }
  Close();
  m_whole = ReadNextFileList(path, maxBytes);
  return m_whole.isArray();
}

void NextFileList::Settle() {
  if (!m_first) return;
  FirstReading& f = *m_first;
  {
    const std::lock_guard<std::mutex> lock(f.mutex);
    f.settling = true;
  }
  f.room.notify_one();
  f.thread.join();
  const FirstPass pass = std::move(f.pass);
  // The walk ends where the first reading did. A first reading that failed after elements were
  // answered (a read error, or the file changed) ends the list with them.
  m_limit = f.passed;
  m_kept = std::move(f.kept);
  m_first.reset();
  if (pass.ok) {
    TakeFirstReading(true, pass.stopped, pass.tail);
  } else {
    m_failed = true;
  }
}

bool NextFileList::OpenStored(const FPath& path, uint64_t maxBytes) {
  Close();
  const FString head = ReadFileHead(path, kListProbeBytes);
  const bool bom = head.compare(0, 3, "\xEF\xBB\xBF") == 0;
  const size_t start = head.find_first_not_of(" \t\r\n", bom ? 3 : 0);
  if (start == std::string::npos || head[start] != '[') return false;
  bool named = false, any = false, stopped = false;
  std::string tail;
  if (ReadsThrough(path, maxBytes, &named, &any, &tail, &stopped)) {
    // The rest of a list the walk stopped in, parsed as strictly as the whole list would be.
    if (stopped && !ParseStrictly(tail, &m_whole)) {
      Close();
      return false;
    }
    for (const Json::Value& element : m_whole) {
      any = true;
      named = named || CarriesFileName(element);
    }
    if (!any || named) return true;
    Close();
    return false;
  }
  Close();
  return ParseStoredList(path, maxBytes, &m_whole);
}

bool NextFileList::ReadAgain(Json::Value* element) {
  // Asked only for an element the first reading passed: none there means the file changed or
  // could not be read in between, and the elements after it were never seen.
  const auto fail = [this] {
    m_failed = true;
    return false;
  };
  if (!m_stream) {
    // The elements the first reading did not keep: read again from the start, by the
    // descriptor's own offset (which the first reading leaves alone), past those taken.
    m_stream = std::make_unique<JsonRecordStream>(m_fd, Shapes().element, m_maxBytes);
    m_stream->KeepLines(false);
    Json::Value skipped;
    for (uint64_t i = 0; i < m_taken; ++i) {
      if (m_stream->Next(&skipped) != JsonRecordStream::Step::kRecord) return fail();
    }
  }
  if (m_stream->Next(element) != JsonRecordStream::Step::kRecord) return fail();
  ++m_taken;
  return true;
}

bool NextFileList::Next(Json::Value* element) { return Take(element, nullptr); }

bool NextFileList::Next(NextListEntry* entry) { return Take(nullptr, entry); }

bool NextFileList::Answer(Kept& kept, Json::Value* element, NextListEntry* entry) {
  ++m_taken;
  if (element != nullptr) {
    *element = std::move(kept.element);
  } else if (m_entries) {
    *entry = std::move(kept.entry);
  } else {
    *entry = NextListEntryOf(kept.element);
  }
  return true;
}

bool NextFileList::Take(Json::Value* element, NextListEntry* entry) {
  Json::Value read;
  Json::Value* const into = element != nullptr ? element : &read;
  if (m_first) {
    // An element is answered once the first reading has passed it: kept by it, or read again.
    FirstReading& f = *m_first;
    std::unique_lock<std::mutex> lock(f.mutex);
    f.changed.wait(lock, [&] { return !f.kept.empty() || f.passed > m_taken || f.done; });
    if (!f.kept.empty()) {
      Kept kept = std::move(f.kept.front());
      f.kept.pop_front();
      lock.unlock();
      f.room.notify_one();
      return Answer(kept, element, entry);
    }
    const bool ended = f.passed <= m_taken;
    lock.unlock();
    // An element not kept is read again; none there means the file changed meanwhile.
    if (!ended && ReadAgain(into)) {
      if (entry != nullptr) *entry = NextListEntryOf(read);
      return true;
    }
    Settle();
  }
  if (!m_kept.empty()) {
    Kept kept = std::move(m_kept.front());
    m_kept.pop_front();
    return Answer(kept, element, entry);
  }
  bool taken = false;
  if (m_beside || m_stream) {
    if (m_taken < m_limit && (m_beside ? ReadAgain(into)
                                       : m_stream->Next(into) == JsonRecordStream::Step::kRecord)) {
      if (!m_beside) ++m_taken;
      taken = true;
    } else {
      // The one-by-one reading ends where the first did, unless the file changed in between;
      // the last elements of a damaged list follow.
      m_stream.reset();
      m_beside = false;
    }
  }
  if (!taken) {
    if (!m_whole.isArray() || m_next >= m_whole.size()) return false;
    *into = m_whole[m_next++];
  }
  if (entry != nullptr) *entry = NextListEntryOf(read);
  return true;
}
