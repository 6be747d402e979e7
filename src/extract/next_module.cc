#include "extract/next_module.h"

#include <fnmatch.h>
#include <json/json.h>

#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "base/codepage.h"
#include "base/diag.h"
#include "crypto/file_decryptor.h"
#include "descriptors/json_file.h"
#include "extract/archive_extractor.h"
#include "extract/file_writer_thread.h"
#include "extract/next_module_folder.h"
#include "extract/output_paths.h"

namespace {

// Listed files with names like this are tar parts, unpacked beside themselves.
constexpr char kTarPartPattern[] = "part.*.tar";

// A member of an object; null when the value is no object or lacks the member (JsonCpp's
// member access would throw on other types).
const Json::Value* Member(const Json::Value& value, const char* name) {
  if (!value.isObject()) return nullptr;
  return value.find(name, name + std::strlen(name));
}

// tv_sec of a stat time record: a whole number of seconds from 0 up, as an integer or a real
// without fraction; anything else is 0. Kept as 64 bits: 32 would turn years after 2038 into
// 1901.
int64_t RecordedSeconds(const Json::Value& stat, const char* record) {
  const Json::Value* time = Member(stat, record);
  const Json::Value* seconds = time ? Member(*time, "tv_sec") : nullptr;
  if (seconds == nullptr || !seconds->isInt64()) return 0;
  const int64_t s = seconds->asInt64();
  return s > 0 ? s : 0;
}

// A listed name that would reach outside the module folder: absolute (after sanitising '\'
// into '/'), with a drive prefix, or climbing with "..".
bool LeavesFolder(const FPath& name) {
  const std::u16string& text = name.Text();
  if (!text.empty() && text.front() == u'/') return true;
  if (text.size() >= 2 && text[1] == u':') return true;
  return name.HasDotDotComponent();
}

bool IsTarPartName(const FPath& fileName) {
  // Only a name that begins with the pattern's literal "part." can match: most names are
  // settled without converting them.
  if (fileName.Text().compare(0, 5, u"part.") != 0) return false;
  return fnmatch(kTarPartPattern, fileName.ToUtf8().c_str(), 0) == 0;
}

// The recorded times: last write from st_mtim, last access from st_atim, each standing in for
// the other when missing; none when neither is recorded.
struct RecordedTimes {
  bool set = false;
  int64_t modified = 0, accessed = 0;
};

RecordedTimes TimesOf(const Json::Value& information) {
  RecordedTimes times;
  const Json::Value* stat = Member(information, "stat");
  if (stat == nullptr) return times;
  times.accessed = RecordedSeconds(*stat, "st_atim");
  times.modified = RecordedSeconds(*stat, "st_mtim");
  if (times.accessed == 0 && times.modified == 0) return times;
  if (times.modified == 0) times.modified = times.accessed;
  if (times.accessed == 0) times.accessed = times.modified;
  times.set = true;
  return times;
}

// The path as its components, empty and "." ones left out, so that two spellings of one file
// compare equal.
std::u16string Canonical(const FPath& path) {
  const std::u16string& text = path.Text();
  std::u16string out;
  out.reserve(text.size());
  for (std::u16string_view part : path.Components()) {
    if (part == u".") continue;
    if (!out.empty() || (!text.empty() && text.front() == u'/')) out.push_back(u'/');
    out.append(part);
  }
  return out;
}

// Whether writes to the two paths must keep their order: the same file, or one below the other.
bool Overlap(const std::u16string& a, const std::u16string& b) {
  const std::u16string& shorter = a.size() <= b.size() ? a : b;
  const std::u16string& longer = a.size() <= b.size() ? b : a;
  if (longer.compare(0, shorter.size(), shorter) != 0) return false;
  return longer.size() == shorter.size() || longer[shorter.size()] == u'/';
}

// A listed file whose outcome is not settled yet: its data may still be on its way to the disk.
struct PendingFile {
  FPath input, output;
  std::u16string canonical;  // of the output path
  DecryptResult result;      // what DecryptModuleFile answered
  uint64_t ticket;           // its file on the writer thread; 0 when the driver wrote it itself
  bool tarPart;
};

// Files handed to the writer thread before the oldest is waited for.
constexpr size_t kMaxPending = 64;

}  // namespace

FPath NextModuleList(HuaweiBackupHandler& handler, const FString& moduleName) {
  if (!handler.LoadDescriptor()) return FPath();
  const HuaweiBackupHandler::HWBACKUP_MODULEINFO* module = handler.FindModule(moduleName);
  if (module == nullptr) return FPath();
  FPath list = handler.m_backupDir;
  list.Append("files");
  list.Append(module->moduleType);
  list.Append(moduleName);
  list.Append("manage.json");
  return list;
}

uint64_t ExtractNextModule(HuaweiBackupHandler& handler, const FString& moduleName,
                           const FPath& outputFolder) {
  if (!handler.LoadDescriptor()) return 0;
  const FPath folder = LocateNextModuleFolder(handler, moduleName);
  if (folder.empty()) return 0;
  FPath source = folder;
  source.Append("manage.json");

  const FPath moduleOut = NextModuleOutputFolder(outputFolder, moduleName);
  FPath listCopy = moduleOut;
  listCopy.Append("manage.json");
  listCopy.CreateParentDirs();
  if (DecryptModuleFile(handler, source, listCopy, moduleName, true, ChunkSink()) !=
      DecryptResult::kDecrypted) {
    DiagPrintf("manage.json decrypt err(%s). \n", source.ToAnsi().c_str());
    return 0;
  }
  const Json::Value list = ReadJsonFile(listCopy);
  if (!list.isArray()) {
    DiagPrintf("manage.json parser err(%s). \n", listCopy.ToAnsi().c_str());
    ++handler.m_passwordFailures;
    return 0;
  }

  uint64_t written = 0;
  // The plaintext of each file goes to a writer thread, so that reading and decrypting the next
  // file overlaps with writing this one. Outcomes are settled in list order, with the messages
  // and tar parts just as if each file were done before the next: a file whose path overlaps
  // one still being written waits for it, and a tar part is unpacked before anything after it
  // starts. The driver stays silent within the loop: the list's decryption left the module's key
  // in its cache, and a file it decides to write itself (SQLite data) is written on this thread.
  FileWriterThread writer;
  const bool background = writer.Start();
  std::deque<PendingFile> pending;
  const auto settleOldest = [&]() {
    PendingFile& p = pending.front();
    const bool onDisk = p.ticket == 0 || writer.Wait(p.ticket);
    if (p.result != DecryptResult::kDecrypted || !onDisk) {
      DiagPrintf("file(%s) decrypt err. \n", p.input.ToAnsi().c_str());
    } else {
      ++written;
      if (p.tarPart) written += ExtractTarFile(p.output, moduleOut);
    }
    pending.pop_front();
  };

  // The folder the previous file went into, made already: a list names the files of one folder
  // one after another, and nothing here removes a folder.
  FPath madeFolder;
  for (const Json::Value& element : list) {
    const Json::Value* fileName = Member(element, "fileName");
    const Json::Value* information = Member(element, "information");
    const Json::Value* path = information ? Member(*information, "path") : nullptr;
    if (fileName == nullptr || !fileName->isString() || information == nullptr ||
        !information->isObject() || path == nullptr || !path->isString()) {
      continue;
    }

    // The stored file, as the system's narrow conversion names it, and only inside the folder.
    FPath storedName(MultiByteToWide(CodePage::Acp, fileName->asString()));
    storedName.Sanitize();
    if (storedName.empty() || LeavesFolder(storedName)) continue;
    FPath input = folder;
    input.Append(storedName);
    if (!input.Exists()) continue;

    FPath output = NextListedFilePath(moduleOut, FPath::FromUtf8(path->asString()));
    if (output.empty()) continue;

    std::u16string canonical = Canonical(output);
    size_t settleFirst = 0;  // the pending files up to the last one this file overlaps
    for (size_t i = 0; i < pending.size(); ++i)
      if (Overlap(pending[i].canonical, canonical)) settleFirst = i + 1;
    while (settleFirst-- > 0) settleOldest();

    FPath parent = output.Parent();
    if (!(parent == madeFolder) && output.CreateParentDirs()) madeFolder = std::move(parent);
    uint64_t ticket = 0;
    ChunkSink sink;
    if (background) {
      sink = [&writer, &ticket, &output](const char* data, int32_t count) {
        if (ticket == 0) ticket = writer.Begin(output);
        if (data != nullptr && count > 0) writer.Write(data, static_cast<size_t>(count));
        return true;
      };
    }
    const DecryptResult result =
        DecryptModuleFile(handler, input, output, moduleName, true, std::move(sink));
    const bool decrypted = result == DecryptResult::kDecrypted;
    const RecordedTimes times = TimesOf(*information);
    if (ticket != 0) {
      writer.End(decrypted && times.set, times.modified, times.accessed);
    } else if (decrypted && times.set) {
      output.SetFileTimes(times.modified, times.modified, times.accessed);
    }
    const bool tarPart = decrypted && IsTarPartName(input.FileName());
    pending.push_back(
        {std::move(input), std::move(output), std::move(canonical), result, ticket, tarPart});
    if (tarPart) {
      while (!pending.empty()) settleOldest();
    } else if (pending.size() > kMaxPending) {
      settleOldest();
    }
  }
  while (!pending.empty()) settleOldest();
  return written;
}
