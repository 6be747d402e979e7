#include "extract/next_module_file_job.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "base/diag.h"
#include "extract/output_file.h"
#include "platform/backup_file.h"
#include "platform/file_system.h"
#include "platform/output_folder.h"
#include "platform/write_all.h"

namespace {

constexpr std::string_view kSqliteMagic = "SQLite format 3";

// Each writer reads and writes through one buffer of this size: the pieces the kernel is given
// anyway (platform::kWritePiece), so a file of any size needs no other memory.
constexpr size_t kWorkerBuffer = platform::kWritePiece;

// The stored bytes of one file as the run reads them: counted as they stream and topped up to
// the file's size when it is done, whatever became of it.
class FileProgress {
 public:
  explicit FileProgress(RunControl* run) : m_run(run) {}
  ~FileProgress() {
    if (m_run != nullptr && m_counted < m_size) m_run->AddBytesRead(m_size - m_counted);
  }
  FileProgress(const FileProgress&) = delete;
  FileProgress& operator=(const FileProgress&) = delete;

  void SetSize(uint64_t size) { m_size = size; }
  // Counts a piece that was read; false once the run was asked to stop and the file went on for
  // more than it may finish with.
  bool Count(size_t bytes) {
    if (m_run == nullptr) return true;
    m_run->AddBytesRead(bytes);
    m_counted += bytes;
    return !m_run->StopRequested() ||
           (m_sinceStop += bytes) <= RunControl::kFinishAfterStopBytes;
  }

 private:
  RunControl* const m_run;
  uint64_t m_size = 0, m_counted = 0, m_sinceStop = 0;
};

}  // namespace

bool MakeListedFileFolder(const FPath& folder) {
  const int fd = platform::OpenOutputFolder(folder.Native());
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

ListedFileWorker::ListedFileWorker(bool encrypted, CipherId cipher, std::string_view key,
                                   std::string_view iv)
    : m_encrypted(encrypted), m_buffer(kWorkerBuffer) {
  m_ready = !encrypted || m_decryptor.SetKey(cipher, key, iv);
}

bool ListedFileJob::Run(ListedFileWorker& worker, ListedFileOutcome* outcome,
                        ListedFileOutput* output) const {
  ListedFileWrite ownOutput;
  // Nothing new is begun once the run is asked to stop.
  if (run != nullptr && run->StopRequested()) return false;
  outcome->started = true;
  DiagCaptureScope capture(&outcome->messages);
  FileProgress progress(run);
  char* const buffer = worker.m_buffer.data();
  const size_t capacity = worker.m_buffer.size();

  // The source: the decryption, or the stored file as it is.
  FileStreamDecryptor& decryptor = worker.m_decryptor;
  int stored = -1;
  bool opened = false;
  if (worker.m_encrypted) {
    opened = worker.m_ready && decryptor.Open(input, &worker.m_reader);
  } else if (platform::IsRegularFile(input.Native())) {
    stored = worker.m_reader.Open(input.Native());
    opened = stored >= 0;
  }
  if (!opened && !input.Exists()) {
    outcome->missing = true;
    return false;
  }
  // The folder is made for a file that is there, whether or not it can be read.
  if (!(folder == worker.m_madeFolder) && MakeListedFileFolder(folder)) worker.m_madeFolder = folder;
  if (run != nullptr) {
    const int64_t size = opened && worker.m_encrypted ? static_cast<int64_t>(decryptor.Size())
                                                      : platform::FileSize(input.Native());
    progress.SetSize(size > 0 ? static_cast<uint64_t>(size) : 0);
  }
  if (!opened) return false;

  ListedFileOutput& out = output != nullptr ? *output : ownOutput;
  out.Begin(*this);
  std::string head;
  bool read = true;      // the source read (and for GCM authenticated) to its end
  bool stopped = false;  // the file is abandoned; a GCM file is still read for its check
  while (true) {
    int64_t n = 0;
    if (worker.m_encrypted) {
      n = decryptor.Read(buffer, capacity);
      if (n < 0) {
        read = stopped;  // once abandoned, only the check is lost
        break;
      }
      if (n == 0) {
        read = decryptor.Finish(&outcome->check);
        break;
      }
    } else {
      do {
        n = ::read(stored, buffer, capacity);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        read = n == 0;
        break;
      }
    }
    if (stopped) continue;
    const size_t count = static_cast<size_t>(n);
    if (head.size() < kSqliteMagic.size()) {
      head.append(buffer, std::min(count, kSqliteMagic.size() - head.size()));
    }
    if (!progress.Count(count)) {
      outcome->abandoned = stopped = true;
      // A stored file is no longer read whole; a CTR file has no check to finish.
      if (!worker.m_encrypted) read = false;
      if (!worker.m_encrypted || !decryptor.Gcm()) break;
      continue;
    }
    out.Write(buffer, count);
  }
  if (stored >= 0) ::close(stored);
  outcome->result = read ? DecryptResult::kDecrypted : DecryptResult::kFailed;
  outcome->sqliteHead = head == kSqliteMagic;
  outcome->onDisk = out.End(*this, read && times.set);
  return outcome->onDisk && read;
}

void ListedFileWrite::Begin(const ListedFileJob& job) {
  m_file.RecordTo(job.manifest, job.input, {});
  m_ok = m_file.Open(job.root, job.relative, false);
  m_offset = 0;
}

void ListedFileWrite::Write(const char* data, size_t count) {
  if (m_ok) m_ok = m_file.WriteAt(m_offset, data, count);
  m_offset += count;
}

bool ListedFileWrite::End(const ListedFileJob& job, bool setTimes) {
  const ListedFileTimes& t = job.times;
  if (m_ok && setTimes) m_ok = m_file.SetTimes(t.accessed, t.modified, t.accessedNsec, t.modifiedNsec);
  if (!m_file.Close()) m_ok = false;
  return m_ok;
}

void ListedFileHandOver::Begin(const ListedFileJob& job) {
  m_ticket = m_writer->Begin(job.root, job.relative, job.manifest, job.input);
}

void ListedFileHandOver::Write(const char* data, size_t count) { m_writer->Write(data, count); }

bool ListedFileHandOver::End(const ListedFileJob& job, bool setTimes) {
  const ListedFileTimes& t = job.times;
  m_writer->End(setTimes, t.modified, t.accessed, t.modifiedNsec, t.accessedNsec);
  return true;
}
