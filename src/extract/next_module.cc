#include "extract/next_module.h"

#include <fnmatch.h>
#include <unistd.h>
#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "base/codepage.h"
#include "base/diag.h"
#include "base/run_control.h"
#include "crypto/file_decryptor.h"
#include "descriptors/descriptor_bytes.h"
#include "extract/archive_extractor.h"
#include "extract/entry_pool.h"
#include "extract/file_writer_thread.h"
#include "extract/next_file_list.h"
#include "extract/next_module_folder.h"
#include "extract/output_file.h"
#include "extract/output_paths.h"
#include "extract/stored_file.h"
#include "platform/file_system.h"
#include "platform/output_folder.h"

namespace {

// Listed files with names like this are tar parts, unpacked beside themselves.
constexpr char kTarPartPattern[] = "part.*.tar";
// Enough of a stored list to see whether it begins as JSON text.
constexpr size_t kListProbeBytes = 64;

// A member of an object; null when the value is no object or lacks the member (JsonCpp's
// member access would throw on other types).
const Json::Value* Member(const Json::Value& value, const char* name) {
  if (!value.isObject()) return nullptr;
  return value.find(name, name + std::strlen(name));
}

// A time of a stat record: tv_sec, a whole number of seconds from 0 up (an integer or a real
// without fraction; anything else is 0), and tv_nsec beside it, the nanoseconds within that
// second (0 when missing or not a whole number from 0 to 999999999). Kept as 64 bits: 32 would
// turn years after 2038 into 1901.
struct RecordedTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
};

// The whole number a member holds within [0, limit]; 0 otherwise.
int64_t WholeNumber(const Json::Value* value, int64_t limit) {
  if (value == nullptr || !value->isInt64()) return 0;
  const int64_t n = value->asInt64();
  return n > 0 && n <= limit ? n : 0;
}

constexpr int64_t kMaxNanoseconds = 999999999;

RecordedTime RecordedTimeOf(const Json::Value& stat, const char* record) {
  const Json::Value* time = Member(stat, record);
  if (time == nullptr) return {};
  return {WholeNumber(Member(*time, "tv_sec"), INT64_MAX),
          WholeNumber(Member(*time, "tv_nsec"), kMaxNanoseconds)};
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
// the other when its seconds are missing; none when neither records seconds.
struct RecordedTimes {
  bool set = false;
  RecordedTime modified, accessed;
};

RecordedTimes TimesOf(const Json::Value& information) {
  RecordedTimes times;
  const Json::Value* stat = Member(information, "stat");
  if (stat == nullptr) return times;
  times.accessed = RecordedTimeOf(*stat, "st_atim");
  times.modified = RecordedTimeOf(*stat, "st_mtim");
  if (times.accessed.seconds == 0 && times.modified.seconds == 0) return times;
  if (times.modified.seconds == 0) times.modified = times.accessed;
  if (times.accessed.seconds == 0) times.accessed = times.modified;
  times.set = true;
  return times;
}

// "isUserTar" true marks a tar the user kept among the app's data: written, never unpacked.
bool IsUserTar(const Json::Value& element) {
  const Json::Value* flag = Member(element, "isUserTar");
  if (flag == nullptr) return false;
  return (flag->isBool() && flag->asBool()) || (flag->isString() && flag->asString() == "true");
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
  FileWriterThread* writer;  // the writer thread of its file; none when the driver wrote it
  uint64_t ticket;           // its file on that writer; 0 when the driver wrote it itself
  bool tarPart;
  bool abandoned;            // cut short by a stop request: what reached the disk is removed
};

// The stored manage.json when it is a list as it stands: a JSON array whose elements carry
// "fileName" (or an empty one). Parsed quietly and strictly: a damaged or encrypted list is no
// list here, and only a file that begins with '[' is read whole.
bool ReadStoredList(const FPath& source, Json::Value* list) {
  const FString head = ReadFileHead(source, kListProbeBytes);
  const size_t first = head.find_first_not_of(" \t\r\n");
  const bool bom = head.compare(0, 3, "\xEF\xBB\xBF") == 0;
  const size_t start = bom ? head.find_first_not_of(" \t\r\n", 3) : first;
  if (start == std::string::npos || head[start] != '[') return false;
  std::string bytes;
  if (!ReadDescriptorBytes(source, &bytes, kFileListMaxBytes)) return false;
  Json::CharReaderBuilder builder;
  builder.settings_["allowNumericKeys"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &root, &errors)) return false;
  } catch (const std::exception&) {
    return false;
  }
  if (!root.isArray()) return false;
  bool carries = root.empty();
  for (const Json::Value& element : root) {
    if (Member(element, "fileName") != nullptr) carries = true;
  }
  if (!carries) return false;
  *list = std::move(root);
  return true;
}

// Makes the folder (and the folders on its way) as every output folder is made: below the run's
// output folder through no link, never in the backup folder.
bool MakeOutputFolder(const FPath& folder) {
  const int fd = platform::OpenOutputFolder(folder.Native());
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Files handed to each writer thread before the oldest is waited for.
constexpr size_t kMaxPendingPerWriter = 64;

// A plaintext streamed into root/relative through the confined writer on the decrypting thread,
// the file opened with the first chunk and recorded in the run's manifest.
class DirectFile {
 public:
  DirectFile(const ManifestTarget& manifest, const FPath& stored) {
    m_file.RecordTo(manifest, stored, {});
  }

  ChunkSink Sink(const FPath& root, const FPath& relative) {
    return [this, root, relative](const char* data, int32_t count) {
      if (!m_opened) {
        m_opened = true;
        m_ok = m_file.Open(root, relative, false);
      }
      if (!m_ok || data == nullptr || count <= 0) return m_ok;
      m_ok = m_file.WriteAt(m_offset, data, static_cast<size_t>(count));
      m_offset += static_cast<uint64_t>(count);
      return m_ok;
    };
  }

  // True when the file was opened, written whole, given the times (with `setTimes`) and closed.
  bool Finish(bool setTimes, const RecordedTimes& times) {
    if (!m_opened) return false;
    if (m_ok && setTimes) {
      m_ok = m_file.SetTimes(times.accessed.seconds, times.modified.seconds,
                             times.accessed.nanoseconds, times.modified.nanoseconds);
    }
    const bool closed = m_file.Close();
    return m_ok && closed;
  }

 private:
  OutputFile m_file;
  bool m_opened = false, m_ok = false;
  uint64_t m_offset = 0;
};

// A stored file decrypted to root/relative on this thread (the module's key is proved on it).
DecryptResult DecryptToOutput(HuaweiBackupHandler& handler, const FPath& input, const FPath& root,
                              const FPath& relative, const FString& moduleName) {
  DirectFile file(handler.m_manifest, input);
  DecryptResult result =
      DecryptModuleFile(handler, input, FPath(), moduleName, true, file.Sink(root, relative));
  if (!file.Finish(false, RecordedTimes()) && result == DecryptResult::kDecrypted) {
    result = DecryptResult::kFailed;
  }
  return result;
}

}  // namespace

std::vector<FPath> NextListedStoredFiles(const FPath& moduleFolder, const FPath& listCopy) {
  std::vector<FPath> files;
  const Json::Value list = ReadNextFileList(listCopy, kDescriptorMaxBytes);
  if (!list.isArray()) return files;
  for (const Json::Value& element : list) {
    // The rules of the extraction: a file name and a path, the name inside the folder.
    const Json::Value* fileName = Member(element, "fileName");
    const Json::Value* information = Member(element, "information");
    const Json::Value* path = information ? Member(*information, "path") : nullptr;
    if (fileName == nullptr || !fileName->isString() || information == nullptr ||
        !information->isObject() || path == nullptr || !path->isString()) {
      continue;
    }
    FPath storedName(MultiByteToWide(CodePage::Acp, fileName->asString()));
    storedName.Sanitize();
    if (storedName.empty() || LeavesFolder(storedName)) continue;
    if (FPath::FromUtf8(path->asString()).HasDotDotComponent()) continue;
    FPath input = moduleFolder;
    input.Append(storedName);
    if (input.Exists()) files.push_back(std::move(input));
  }
  return files;
}

FPath NextModuleList(HuaweiBackupHandler& handler, const FString& moduleName) {
  if (!handler.LoadDescriptor()) return FPath();
  const auto module = handler.FindModule(moduleName);
  if (module == nullptr) return FPath();
  FPath list = FindNextModuleFolder(handler, *module, moduleName, false);
  if (list.empty()) return FPath();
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
  // The list is read and parsed whole: one far larger than any app's is refused unread (a stored
  // or encrypted list is as long as its plaintext).
  if (platform::FileSize(source.Native()) > static_cast<int64_t>(kFileListMaxBytes)) {
    ReportFileTooLarge(source, kFileListMaxBytes);
    return 0;
  }

  const FPath moduleOut = NextModuleOutputFolder(outputFolder, moduleName);
  FPath listCopy = moduleOut;
  listCopy.Append("manage.json");
  MakeOutputFolder(moduleOut);
  // A module backed up without a password keeps its list and files as they are; an encrypted
  // list never parses as JSON, so the stored list tells which the module is.
  Json::Value list;
  {
    // The list counts as read as it is taken: small, and read whole before its files.
    const int64_t listSize = platform::FileSize(source.Native());
    StoredFileProgress listRead(handler.m_run, listSize > 0 ? static_cast<uint64_t>(listSize) : 0);
  }
  const bool stored = ReadStoredList(source, &list);
  if (stored) {
    if (!CopyStoredFile(source, moduleOut, FPath(u"manage.json"), nullptr, handler.m_manifest)) {
      DiagPrintf("manage.json decrypt err(%s). \n", source.ToAnsi().c_str());
      return 0;
    }
  } else {
    if (DecryptToOutput(handler, source, moduleOut, FPath(u"manage.json"), moduleName) !=
        DecryptResult::kDecrypted) {
      DiagPrintf("manage.json decrypt err(%s). \n", source.ToAnsi().c_str());
      return 0;
    }
    list = ReadNextFileList(listCopy, kFileListMaxBytes);
    if (!list.isArray()) {
      DiagPrintf("manage.json parser err(%s). \n", listCopy.ToAnsi().c_str());
      ++handler.m_passwordFailures;
      return 0;
    }
  }
  // Each listed file decrypted, or copied as it is stored, into the sink. Every plaintext goes
  // to the sink, whatever the head test finds (an SQLite file is a file like any other here).
  const auto produce = [&](const FPath& input, ChunkSink sink) -> DecryptResult {
    if (!stored) return DecryptModuleFile(handler, input, FPath(), moduleName, true, std::move(sink));
    return StreamStoredFile(input, sink) ? DecryptResult::kDecrypted : DecryptResult::kFailed;
  };

  uint64_t written = 0;
  // The plaintext of each file goes to a writer thread, so that reading and decrypting the next
  // file overlaps with writing this one; with several writers, the files of one folder go to
  // the same one, and what waits for them all is capped together. Outcomes are settled in list
  // order, with the messages and tar parts just as if each file were done before the next: a
  // file whose path overlaps one still being written waits for it, and a tar part is unpacked
  // before anything after it starts. The driver stays silent within the loop: the list's
  // decryption left the module's key in its cache. Without a writer thread each file is written
  // on this thread.
  const unsigned writerCount = std::max(1u, handler.m_writerThreads);
  WriteBudget budget(EntryPool::kQueuedBytes);
  std::vector<std::unique_ptr<FileWriterThread>> writers;
  for (unsigned i = 0; i < writerCount; ++i) {
    auto writer = std::make_unique<FileWriterThread>(writerCount > 1 ? &budget : nullptr);
    if (!writer->Start()) break;
    writers.push_back(std::move(writer));
  }
  const bool background = !writers.empty();
  const size_t maxPending = kMaxPendingPerWriter * std::max<size_t>(1, writers.size());
  std::deque<PendingFile> pending;
  const auto settleOldest = [&]() {
    PendingFile& p = pending.front();
    const bool onDisk = p.ticket == 0 || p.writer->Wait(p.ticket);
    if (p.abandoned) {
      platform::RemoveFile(p.output.Native());
      if (handler.m_manifest.manifest != nullptr) handler.m_manifest.manifest->Forget(p.output);
    } else if (p.result != DecryptResult::kDecrypted || !onDisk) {
      DiagPrintf("file(%s) decrypt err. \n", p.input.ToAnsi().c_str());
      if (handler.m_items != nullptr) {
        handler.m_items->Add(RunItem::Kind::kFailed, p.output, p.input, p.input.FileName().ToAnsi(),
                             p.result == DecryptResult::kDecrypted
                                 ? "could not be written"
                                 : "could not be decrypted or written");
      }
    } else {
      ++written;
      if (p.tarPart) {
        written += ExtractTarFile(p.output, moduleOut, handler.m_run, handler.m_items,
                                  handler.m_writerThreads, handler.m_manifest, p.input);
      }
    }
    pending.pop_front();
  };

  // The folder the previous file went into, made already: a list names the files of one folder
  // one after another, and nothing here removes a folder.
  FPath madeFolder;
  RunControl* const run = handler.m_run;
  for (const Json::Value& element : list) {
    // A stop request ends the list after the files already under way.
    if (run != nullptr && run->StopRequested()) break;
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
    const FPath relative = FPath::FromUtf8(path->asString());
    const auto passOver = [&](const FPath& stored, const char* reason) {
      if (handler.m_items == nullptr) return;
      handler.m_items->Add(RunItem::Kind::kPassedOver, FPath(moduleOut.Text(), relative), stored,
                           fileName->asString(), reason);
    };
    if (storedName.empty() || LeavesFolder(storedName)) {
      passOver(source, "recorded file name leaves the module folder");
      continue;
    }
    FPath input = folder;
    input.Append(storedName);
    if (!input.Exists()) {
      passOver(input, "listed file missing from the backup");
      continue;
    }

    FPath output = NextListedFilePath(moduleOut, relative);
    if (output.empty()) {
      passOver(input, "recorded path climbs out with ..");
      continue;
    }

    std::u16string canonical = Canonical(output);
    size_t settleFirst = 0;  // the pending files up to the last one this file overlaps
    for (size_t i = 0; i < pending.size(); ++i)
      if (Overlap(pending[i].canonical, canonical)) settleFirst = i + 1;
    while (settleFirst-- > 0) settleOldest();

    FPath parent = output.Parent();
    if (!(parent == madeFolder) && MakeOutputFolder(parent)) madeFolder = std::move(parent);
    // The file's path below the module's output folder, as written there.
    const FPath below(output.Text().substr(std::min(output.size(), moduleOut.size() + 1)));
    uint64_t ticket = 0;
    FileWriterThread* writer = nullptr;
    if (background) {
      const FPath folderBelow = below.Parent();
      writer = writers[std::hash<std::u16string>()(folderBelow.Text()) % writers.size()].get();
    }
    bool abandoned = false;
    uint64_t sinceStop = 0;  // bytes decrypted after a stop request was seen
    const int64_t storedSize = platform::FileSize(input.Native());
    StoredFileProgress progress(run, storedSize > 0 ? static_cast<uint64_t>(storedSize) : 0);
    ChunkSink sink;
    DirectFile direct(handler.m_manifest, input);  // without a writer thread
    if (background) {
      sink = [writer, &ticket, &moduleOut, &below, &abandoned, &sinceStop, run, &handler,
              &input](const char* data, int32_t count) {
        if (ticket == 0) ticket = writer->Begin(moduleOut, below, handler.m_manifest, input);
        if (data == nullptr || count <= 0) return true;
        if (run != nullptr) {
          run->AddBytesRead(static_cast<uint64_t>(count));
          if (run->StopRequested() && (sinceStop += count) > RunControl::kFinishAfterStopBytes) {
            abandoned = true;
            return false;
          }
        }
        writer->Write(data, static_cast<size_t>(count));
        return true;
      };
    } else {
      sink = direct.Sink(moduleOut, below);
    }
    DecryptResult result = produce(input, std::move(sink));
    const RecordedTimes times = TimesOf(*information);
    if (ticket != 0) {
      writer->End(result == DecryptResult::kDecrypted && times.set, times.modified.seconds,
                  times.accessed.seconds, times.modified.nanoseconds, times.accessed.nanoseconds);
    } else if (!background) {
      if (!direct.Finish(result == DecryptResult::kDecrypted && times.set, times)) {
        result = DecryptResult::kFailed;
      }
    }
    const bool decrypted = result == DecryptResult::kDecrypted;
    const bool tarPart = decrypted && !IsUserTar(element) && IsTarPartName(input.FileName());
    pending.push_back({std::move(input), std::move(output), std::move(canonical), result, writer,
                       ticket, tarPart, abandoned});
    if (tarPart) {
      while (!pending.empty()) settleOldest();
    } else if (pending.size() > maxPending) {
      settleOldest();
    }
  }
  while (!pending.empty()) settleOldest();
  return written;
}
