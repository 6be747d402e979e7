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

bool ListedFileJob::Run(ListedFileWorker& worker, ListedFileOutcome* outcome) const {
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

  OutputFile file;
  file.RecordTo(manifest, input, {});
  bool ok = file.Open(root, relative, false);
  uint64_t offset = 0;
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
    if (ok) ok = file.WriteAt(offset, buffer, count);
    offset += count;
  }
  if (stored >= 0) ::close(stored);
  outcome->result = read ? DecryptResult::kDecrypted : DecryptResult::kFailed;
  outcome->sqliteHead = head == kSqliteMagic;
  if (ok && read && times.set) {
    ok = file.SetTimes(times.accessed, times.modified, times.accessedNsec, times.modifiedNsec);
  }
  if (!file.Close()) ok = false;
  outcome->onDisk = ok;
  return ok && read;
}
