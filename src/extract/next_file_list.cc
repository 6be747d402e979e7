#include "extract/next_file_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "crypto/file_decryptor.h"
#include "descriptors/descriptor_bytes.h"
#include "descriptors/json_file.h"
#include "descriptors/json_records.h"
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

}  // namespace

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

NextFileList::NextFileList() = default;

NextFileList::~NextFileList() { Close(); }

void NextFileList::Close() {
  m_stream.reset();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_whole = Json::Value();
  m_next = 0;
  m_oneByOne = false;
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
  JsonRecordStream first(m_fd, Shapes().element, maxBytes);
  Json::Value element;
  *named = *any = *stopped = false;
  JsonRecordStream::Step step;
  while ((step = first.Next(&element)) == JsonRecordStream::Step::kRecord) {
    *any = true;
    *named = *named || CarriesFileName(element);
  }
  if (step == JsonRecordStream::Step::kStopped) {
    if (!first.TailText(tail)) return false;
    *stopped = true;
  }
  if (::lseek(m_fd, 0, SEEK_SET) != 0) return false;
  m_stream = std::make_unique<JsonRecordStream>(m_fd, Shapes().element, maxBytes);
  m_stream->KeepLines(false);
  m_oneByOne = true;
  return true;
}

bool NextFileList::Open(const FPath& path, uint64_t maxBytes) {
  bool named = false, any = false, stopped = false;
  std::string tail;
  if (ReadsThrough(path, maxBytes, &named, &any, &tail, &stopped)) {
    if (!stopped) return true;
    // Its messages are said here; the text begins as an array, so the answer is one.
    m_whole = ParseJson(tail.data(), tail.size());
    if (m_whole.isArray()) return true;
    Close();
    return false;
  }
  Close();
  m_whole = ReadNextFileList(path, maxBytes);
  return m_whole.isArray();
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

bool NextFileList::Next(Json::Value* element) {
  if (m_stream) {
    if (m_stream->Next(element) == JsonRecordStream::Step::kRecord) return true;
    // The second reading ends where the first did, unless the file changed in between; the
    // last elements of a damaged list follow.
    m_stream.reset();
  }
  if (!m_whole.isArray() || m_next >= m_whole.size()) return false;
  *element = m_whole[m_next++];
  return true;
}
