#include "extract/next_module.h"

#include <fnmatch.h>

#include <algorithm>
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
#include "extract/file_writer_thread.h"
#include "extract/next_file_list.h"
#include "extract/next_list_entry.h"
#include "extract/next_module_file_job.h"
#include "extract/next_module_folder.h"
#include "extract/next_module_pending_paths.h"
#include "extract/output_file.h"
#include "extract/output_paths.h"
#include "extract/stored_file.h"
#include "platform/file_system.h"
#include "platform/process_secrets.h"

namespace {

// Listed files with names like this are tar parts, unpacked beside themselves.
constexpr char kTarPartPattern[] = "part.*.tar";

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

// A listed file's output path as the pending files are known by: its canonical path with the
// module's output folder as ".", which no canonical path holds as a component. Every listed
// output lies below that folder, so the files overlap as their whole paths do, and the paths
// looked up are a few components long, whatever the depth of the output folder.
std::u16string PendingKey(const std::u16string& moduleFolder, const FPath& output) {
  std::u16string key = Canonical(output);
  if (key.compare(0, moduleFolder.size(), moduleFolder) != 0 ||
      (key.size() != moduleFolder.size() && key[moduleFolder.size()] != u'/')) {
    return key;
  }
  std::u16string below(u".");
  below.append(key, moduleFolder.size(), std::u16string::npos);
  return below;
}

// A listed file whose outcome is not settled yet: its data may still be on its way to the disk.
// A file passed over waits here too, so that its run item comes in list order.
struct PendingFile {
  uint64_t sequence;         // its place in the list, counting the files handed over
  FPath input, output;       // for a file passed over: its stored file, and where it belonged
  std::u16string canonical;  // of the output path, as PendingKey gives it
  FileWriterThread* writer;  // the writer thread that does the file; none when the driver did
  size_t writerIndex;
  uint64_t ticket;           // its job on that writer
  bool tarPart;              // named as a tar part to unpack once it is written
  std::unique_ptr<ListedFileOutcome> outcome;  // none: a file passed over, `reason` says why
  std::string entry;                           // its recorded name, for a run item
  FPath listed;                                // its recorded path below the module folder
  const char* reason = nullptr;
};

// Files handed to each writer thread before the oldest is waited for.
constexpr size_t kMaxPendingPerWriter = 256;
// How many times that may wait while the list is still read through beside.
constexpr size_t kPendingWhileReadFactor = 8;

// A plaintext streamed into root/relative through the confined writer on the decrypting thread,
// the file opened with the first chunk and recorded in the run's manifest.
class DirectFile {
 public:
  DirectFile(const ManifestTarget& manifest, const FPath& stored) {
    m_file.RecordTo(manifest, stored, {});
  }

  // A file that cannot be made or written still takes the rest of the plaintext, as a writer
  // thread does: the file then failed in the writing, not in the reading or decryption.
  ChunkSink Sink(const FPath& root, const FPath& relative) {
    return [this, root, relative](const char* data, int32_t count) {
      if (!m_opened) {
        m_opened = true;
        m_ok = m_file.Open(root, relative, false);
      }
      if (!m_ok || data == nullptr || count <= 0) return true;
      m_ok = m_file.WriteAt(m_offset, data, static_cast<size_t>(count));
      m_offset += static_cast<uint64_t>(count);
      return true;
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
  NextFileList list;
  if (!list.Open(listCopy, kDescriptorMaxBytes)) return files;
  NextListEntry entry;
  while (list.Next(&entry)) {
    // The rules of the extraction: a file name and a path, the name inside the folder.
    if (!entry.names) continue;
    FPath storedName(MultiByteToWide(CodePage::Acp, entry.fileName));
    storedName.Sanitize();
    if (storedName.empty() || LeavesFolder(storedName)) continue;
    if (FPath::FromUtf8(entry.path).HasDotDotComponent()) continue;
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
  MakeListedFileFolder(moduleOut);
  // A module backed up without a password keeps its list and files as they are; an encrypted
  // list never parses as JSON, so the stored list tells which the module is.
  NextFileList list;
  {
    // The list counts as read as it is taken: small, and read before its files.
    const int64_t listSize = platform::FileSize(source.Native());
    StoredFileProgress listRead(handler.m_run, listSize > 0 ? static_cast<uint64_t>(listSize) : 0);
  }
  const bool stored = list.OpenStored(source, kFileListMaxBytes);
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
    if (!list.Open(listCopy, kFileListMaxBytes, true, true)) {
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
  // Each listed file is done whole by a writer thread: opened, decrypted with the writer's own
  // cipher context (the key the list's decryption cached, set up once per writer), written and
  // given its times; the files of one folder go to the same writer. This thread walks the list
  // in order and decides everything about a file before handing it over (its path, what it
  // overlaps, whether it is a tar part), and settles the outcomes in list order, with the
  // messages, checks and tar parts just as if each file were done before the next: a file whose
  // path overlaps one still pending waits for it, and a tar part is unpacked before anything
  // after it starts. With one writer thread, this thread decrypts and the writer writes. Without
  // writer threads (none asked for, none to be had, or no usable cached key) each file is
  // decrypted, written and settled on this thread before the next.
  CipherId cipher = CipherId::Aes256Gcm;
  FString key, iv;
  const bool haveCipher = stored || CachedModuleCipher(handler, moduleName, &cipher, &key, &iv);
  const unsigned writerCount = haveCipher ? handler.m_writerThreads : 0;
  std::vector<std::unique_ptr<FileWriterThread>> writers;
  std::vector<std::unique_ptr<ListedFileWorker>> workers;
  for (unsigned i = 0; i < writerCount; ++i) {
    auto writer = std::make_unique<FileWriterThread>();
    if (!writer->Start()) break;
    writers.push_back(std::move(writer));
    workers.push_back(std::make_unique<ListedFileWorker>(!stored, cipher, key, iv));
  }
  platform::WipeBytes(key.data(), key.size());
  key.clear();
  const bool background = !writers.empty();
  const size_t maxPending = kMaxPendingPerWriter * std::max<size_t>(1, writers.size());
  // Nothing is settled while the list is still read through beside (see NextFileList::Settle):
  // until that reading has ended, more files may wait (a few MiB), so that the writers do not
  // run out of files before it ends.
  const size_t maxPendingWhileRead = kPendingWhileReadFactor * maxPending;
  std::deque<PendingFile> pending;
  PendingPaths paths;  // of the files in `pending`
  const std::u16string moduleCanonical = Canonical(moduleOut);
  std::vector<size_t> queued(writers.size());  // files in `pending` by writer
  FPath lastFolder;      // the folder of the last file handed to a writer
  size_t lastWriter = 0;
  uint64_t handedOver = 0;
  const auto settleOldest = [&]() {
    // What a damaged list says comes before anything about its files.
    list.Settle();
    PendingFile& p = pending.front();
    if (!p.outcome) {
      if (handler.m_items != nullptr) {
        handler.m_items->Add(RunItem::Kind::kPassedOver, p.output, p.input, p.entry, p.reason);
      }
      pending.pop_front();
      return;
    }
    paths.Remove(p.canonical, p.sequence);
    const ListedFileOutcome& o = *p.outcome;
    // The outcome is the writer's until its ticket is done; a file handed over is on the disk
    // once its writer says so.
    const bool done = p.writer == nullptr || p.writer->Wait(p.ticket);
    const bool onDisk = o.onDisk && (writers.size() != 1 || done);
    if (p.writer != nullptr) {
      --queued[p.writerIndex];
      if (!o.started) {
        pending.pop_front();
        return;
      }
      if (!o.messages.empty()) DiagText(o.messages);
      if (o.missing) {
        if (handler.m_items != nullptr) {
          handler.m_items->Add(RunItem::Kind::kPassedOver, FPath(moduleOut.Text(), p.listed),
                               p.input, p.entry, "listed file missing from the backup");
        }
        pending.pop_front();
        return;
      }
      if (!stored) {
        handler.m_containerKind = o.sqliteHead ? ContainerKind::kSqlite : ContainerKind::kStream;
        if (o.result == DecryptResult::kDecrypted) NoteFileCheck(handler, o.check, p.input);
      }
    }
    if (o.abandoned) {
      platform::RemoveFile(p.output.Native());
      if (handler.m_manifest.manifest != nullptr) handler.m_manifest.manifest->Forget(p.output);
    } else if (o.result != DecryptResult::kDecrypted || !onDisk) {
      DiagPrintf("file(%s) decrypt err. \n", p.input.ToAnsi().c_str());
      if (handler.m_items != nullptr) {
        handler.m_items->Add(RunItem::Kind::kFailed, p.output, p.input, p.input.FileName().ToAnsi(),
                             o.result == DecryptResult::kDecrypted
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
  // Only writers of their own do files while the list is still read through beside: everything
  // they say waits for their outcomes to be settled. A file done on this thread may say
  // something at once.
  if (writers.size() <= 1) list.Settle();
  NextListEntry entry;
  while (list.Next(&entry)) {
    // A stop request ends the list after the files already under way.
    if (run != nullptr && run->StopRequested()) break;
    if (!entry.names) continue;

    // The stored file, as the system's narrow conversion names it, and only inside the folder.
    FPath storedName(MultiByteToWide(CodePage::Acp, entry.fileName));
    storedName.Sanitize();
    const FPath relative = FPath::FromUtf8(entry.path);
    // Said in list order, after the files before it.
    const auto passOver = [&](const FPath& stored, const char* reason) {
      if (handler.m_items == nullptr) return;
      pending.push_back({++handedOver, stored, FPath(moduleOut.Text(), relative), {}, nullptr, 0,
                         0, false, nullptr, entry.fileName, {}, reason});
      if (!background || pending.size() == 1) settleOldest();
    };
    if (storedName.empty() || LeavesFolder(storedName)) {
      passOver(source, "recorded file name leaves the module folder");
      continue;
    }
    FPath input = folder;
    input.Append(storedName);
    FPath output = NextListedFilePath(moduleOut, relative);
    // A writer looks for the stored file itself; a file that is missing and whose path climbs
    // out is said to be missing.
    if (!background || output.empty()) {
      if (!input.Exists()) {
        passOver(input, "listed file missing from the backup");
        continue;
      }
      if (output.empty()) {
        passOver(input, "recorded path climbs out with ..");
        continue;
      }
    }

    std::u16string canonical = PendingKey(moduleCanonical, output);
    const uint64_t last = paths.LastOverlapping(canonical);
    while (!pending.empty() && pending.front().sequence <= last) settleOldest();

    FPath parent = output.Parent();
    // The file's path below the module's output folder, as written there.
    FPath below(output.Text().substr(std::min(output.size(), moduleOut.size() + 1)));
    const RecordedTimes& times = entry.times;
    const bool tarPart = !entry.userTar && IsTarPartName(input.FileName());
    auto outcome = std::make_unique<ListedFileOutcome>();
    FileWriterThread* writer = nullptr;
    size_t writerIndex = 0;
    uint64_t ticket = 0;
    if (background) {
      // A new folder goes to the writer with the fewest files waiting: a list names the files
      // of one folder one after another, so consecutive folders keep every writer busy.
      if (!(parent == lastFolder)) {
        lastWriter = static_cast<size_t>(
            std::min_element(queued.begin(), queued.end()) - queued.begin());
        lastFolder = parent;
      }
      const size_t index = writerIndex = lastWriter;
      ++queued[index];
      writer = writers[index].get();
      ListedFileJob job;
      job.input = input;
      job.folder = std::move(parent);
      job.root = moduleOut;
      job.relative = std::move(below);
      job.times = {times.set, times.accessed.seconds, times.accessed.nanoseconds,
                   times.modified.seconds, times.modified.nanoseconds};
      job.manifest = handler.m_manifest;
      job.run = run;
      if (writers.size() == 1) {
        // One writer: this thread reads and decrypts each file and hands the plaintext over,
        // so that reading the next file still overlaps with writing this one.
        ListedFileHandOver handOver(writer);
        job.Run(*workers[0], outcome.get(), &handOver);
        ticket = handOver.Ticket();
      } else {
        ticket = writer->RunTask([job = std::move(job), worker = workers[index].get(),
                                  into = outcome.get()] { return job.Run(*worker, into); });
      }
    } else {
      if (!(parent == madeFolder) && MakeListedFileFolder(parent)) madeFolder = std::move(parent);
      const int64_t storedSize = platform::FileSize(input.Native());
      StoredFileProgress progress(run, storedSize > 0 ? static_cast<uint64_t>(storedSize) : 0);
      DirectFile direct(handler.m_manifest, input);
      const DecryptResult result = produce(input, direct.Sink(moduleOut, below));
      outcome->started = true;
      outcome->result = result;
      outcome->onDisk = direct.Finish(result == DecryptResult::kDecrypted && times.set, times);
    }
    paths.Add(canonical, ++handedOver);
    pending.push_back({handedOver, std::move(input), std::move(output), std::move(canonical), writer,
                       writerIndex, ticket, tarPart, std::move(outcome), entry.fileName,
                       relative, nullptr});
    if (tarPart || !background) {
      while (!pending.empty()) settleOldest();
    } else if (pending.size() > (list.Settled() ? maxPending : maxPendingWhileRead)) {
      settleOldest();
    }
  }
  while (!pending.empty()) settleOldest();
  // A run stopped before its first file still says what its list says.
  list.Settle();
  if (list.Failed()) {
    // The files listed after the failure were never seen: the list itself did not come out.
    DiagPrintf("manage.json parser err(%s). \n", listCopy.ToAnsi().c_str());
    if (handler.m_items != nullptr) {
      handler.m_items->Add(RunItem::Kind::kFailed, listCopy, source, "manage.json",
                           "the rest of the list could not be read");
    }
  }
  return written;
}
