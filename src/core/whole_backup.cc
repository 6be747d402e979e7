#include "core/whole_backup.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/app_type_list.h"
#include "core/extraction_job.h"
#include "core/huawei_backup_handler.h"
#include "core/module_locator.h"
#include "core/password_gate.h"
#include "extract/file_writer_thread.h"
#include "extract/split_tar.h"

namespace {

constexpr uint64_t kMemoryBound = 256ull << 20;
// The ring of a classic module's run in the whole run: a quarter of a single run's, so that
// more runs that stream their module through it fit beside each other.
constexpr size_t kWholeRunPipeBytes = 16ull << 20;
// What a run that streams its module through that ring with a single writer may hold at its
// peak: the ring, all of it touched as it turns, the decryption buffers and the archive reader's
// (measured: eight at once peaked at 220 MiB).
constexpr uint64_t kStreamedRunMemory = 28ull << 20;
// What a pool of writers adds to a run that streams its module: its 16 MiB of queued pieces,
// which the reader's malloc arena holds at up to twice that once freed by the writers, and each
// writer's spare buffers (measured, two writers: six runs at once peaked at 351 MiB).
constexpr uint64_t kWriterPoolMemory = 48ull << 20;
// A classic module file read where it lies by a pool of writers touches no ring: its reader's
// buffers, and a 1 MiB buffer on each writer (measured, two writers: six at once 55 MiB).
constexpr uint64_t kReadInPlaceMemory = 8ull << 20;
constexpr uint64_t kReadInPlaceWriterMemory = 2ull << 20;
// Left for the process itself, the descriptor and the lists.
constexpr uint64_t kBaseMemory = 16ull << 20;
constexpr uint64_t kRunBudget = kMemoryBound - kBaseMemory;

// The first component below the output folder that the entry's run writes into: the module's
// folder, the twin's "_clone" folder, a NEXT module's or a resource's folder.
FString OutputRoot(const FString& entry) {
  const AppTypeChoice choice = ParseAppTypeEntry(entry);
  return choice.twin ? FString(choice.moduleName + "_clone") : choice.moduleName;
}

// The final text of a run: the last status text set, once the meter has stopped.
class LastText {
 public:
  void Set(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text = text;
  }
  std::string Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text = std::move(m_text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

 private:
  std::mutex m_mutex;
  std::string m_text;
};

WholeBackupModule RunEntry(const std::shared_ptr<HuaweiBackupHandler>& handler,
                           const FString& entry, const WholeBackupRequest& request,
                           const PasswordGate& gate) {
  const AppTypeChoice choice = ParseAppTypeEntry(entry);
  LastText last;
  ExtractionJob job;
  job.outputFolder = request.outputFolder;
  job.moduleName = choice.moduleName;
  job.twin = choice.twin;
  job.resource = choice.resource;
  job.handler = handler;
  job.passwordGate = gate;
  job.manifest = request.manifest;
  // A part of the whole run's control: the whole's bar counts every entry's bytes.
  if (request.control) job.control = std::make_shared<RunControl>(request.control);
  // The caller holds the output folder for the whole run.
  job.outputFolderLocked = true;
  job.frontEnd.otgBackup = [&request] { return request.otgBackup; };
  job.frontEnd.setStatusText = [&last](const std::string& text) { last.Set(text); };
  // A NEXT app's twin instances are entries of the list themselves: each runs on its own.
  job.frontEnd.askYesNo = [](const std::string&) { return false; };
  WholeBackupModule module;
  module.entry = entry;
  module.outcome = RunExtraction(std::move(job));
  module.finalText = last.Take();
  return module;
}

// A handler for one worker: the given one, else one that loads the descriptor afresh (a handler's
// run state is not shared between threads).
std::shared_ptr<HuaweiBackupHandler> WorkerHandler(const WholeBackupRequest& request,
                                                   std::shared_ptr<HuaweiBackupHandler> handler) {
  if (!handler) handler = LoadBackupHandler(request.backupDir);
  if (handler) {
    handler->m_password = request.password;
    handler->m_writerThreads = std::max(1u, request.writerThreads);
    handler->m_pipeBytes = kWholeRunPipeBytes;
  }
  return handler;
}

uint64_t RunMemory(unsigned writers, bool readInPlace) {
  if (readInPlace) return kReadInPlaceMemory + writers * kReadInPlaceWriterMemory;
  return kStreamedRunMemory + (writers > 1 ? kWriterPoolMemory : 0);
}

// What the entry's run may hold at its peak: little when its module is one classic file that a
// pool of writers reads where it lies, else what a run streaming its module holds.
uint64_t RunMemory(const HuaweiBackupHandler& handler, const FString& entry, unsigned writers) {
  const AppTypeChoice choice = ParseAppTypeEntry(entry);
  bool readInPlace = false;
  if (writers > 1 && !choice.resource && handler.m_generation == BackupGeneration::kClassic) {
    bool isFolder = true;
    const FPath path = LocateModule(handler, choice.moduleName, choice.twin, &isFolder);
    readInPlace = !path.empty() && !isFolder && !IsFirstSplitSlice(path);
  }
  return RunMemory(writers, readInPlace);
}

// The entries after the first, shared by the workers.
class Schedule {
 public:
  Schedule(const WholeBackupRequest& request, const PasswordGate& gate,
           const std::function<void(const WholeBackupModule&)>& onModuleEnd,
           const HuaweiBackupHandler* handler)
      : m_request(request),
        m_gate(gate),
        m_onModuleEnd(onModuleEnd),
        m_results(request.entries.size()),
        m_state(request.entries.size(), State::kPending) {
    const unsigned writers = std::max(1u, request.writerThreads);
    // With a manifest hashed on threads of its own, each writer may hold bytes lent to them.
    const uint64_t lent = request.manifest && request.manifest->DigestsApart() && writers > 1
                              ? writers * uint64_t{FileWriterThread::kLentRingBytes}
                              : 0;
    for (const FString& entry : request.entries) {
      m_roots.push_back(OutputRoot(entry));
      m_costs.push_back(lent + (handler != nullptr ? RunMemory(*handler, entry, writers)
                                                   : RunMemory(writers, false)));
    }
  }

  void Work(std::shared_ptr<HuaweiBackupHandler> handler) {
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_next >= m_results.size()) return;
        if (m_request.control && m_request.control->StopRequested()) return;
        index = m_next++;
        m_state[index] = State::kWaiting;
        // An earlier entry writing below the same folder ends first, as in a run one by one; an
        // entry starts once the memory it may take fits beside the runs under way (alone, it
        // always starts).
        m_changed.wait(lock, [&] {
          return !EarlierSameRootRunning(index) &&
                 (m_reserved == 0 || m_reserved + m_costs[index] <= kRunBudget);
        });
        m_reserved += m_costs[index];
        m_state[index] = State::kRunning;
      }
      if (!handler) handler = WorkerHandler(m_request, nullptr);
      WholeBackupModule module;
      if (handler) {
        module = RunEntry(handler, m_request.entries[index], m_request, m_gate);
      } else {
        module.entry = m_request.entries[index];
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      FinishLocked(index, std::move(module));
    }
  }

  std::vector<WholeBackupModule> Results() {
    std::vector<WholeBackupModule> out;
    for (std::optional<WholeBackupModule>& r : m_results) {
      if (r) out.push_back(std::move(*r));
    }
    return out;
  }

 private:
  enum class State { kPending, kWaiting, kRunning, kDone };

  bool EarlierSameRootRunning(size_t index) const {
    for (size_t j = 0; j < index; ++j) {
      if (m_state[j] != State::kDone && m_roots[j] == m_roots[index]) return true;
    }
    return false;
  }

  void FinishLocked(size_t index, WholeBackupModule module) {
    m_results[index] = std::move(module);
    m_state[index] = State::kDone;
    m_reserved -= m_costs[index];
    // Entries never started after a stop are not waited for: their slots stay empty.
    while (m_reported < m_results.size() && m_results[m_reported]) {
      if (m_onModuleEnd) m_onModuleEnd(*m_results[m_reported]);
      ++m_reported;
    }
    m_changed.notify_all();
  }

  const WholeBackupRequest& m_request;
  const PasswordGate& m_gate;
  const std::function<void(const WholeBackupModule&)>& m_onModuleEnd;
  std::vector<FString> m_roots;
  std::vector<uint64_t> m_costs;  // RunMemory of each entry
  uint64_t m_reserved = 0;        // that of the entries running
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::optional<WholeBackupModule>> m_results;
  std::vector<State> m_state;
  size_t m_next = 0;
  size_t m_reported = 0;
};

}  // namespace

bool IsNextTwinInstance(const HuaweiBackupHandler& handler, const FString& entry) {
  if (handler.m_generation != BackupGeneration::kNext) return false;
  const auto module = handler.FindModule(entry);
  if (module == nullptr || module->instanceName.empty()) return false;
  const size_t cut = module->name.rfind('_');
  return cut != std::string::npos &&
         module->instanceName == module->name.substr(0, cut) + ":" + module->name.substr(cut + 1);
}

unsigned DefaultParallelRuns(unsigned writerThreads) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Each run keeps its writers and its archive reader busy; rounded up, so that a few cores
  // still run more than one module of two writers.
  const unsigned perRun = std::max(1u, writerThreads) + 1;
  return std::max(1u, (cores + perRun - 1) / perRun);
}

WholeBackupResult RunWholeBackup(const WholeBackupRequest& request,
                                 const std::function<void(const WholeBackupModule&)>& onModuleEnd) {
  WholeBackupResult result;
  if (request.entries.empty()) return result;

  // The check of the first entry that is a module (resources extract with the backup's secret
  // and carry no key trial of their own); the checks a backup carries are backup-wide.
  std::shared_ptr<HuaweiBackupHandler> first = WorkerHandler(request, request.handler);
  // The caller's handler keeps no secret of this run once it is over.
  struct SecretsForgetter {
    HuaweiBackupHandler* handler;
    ~SecretsForgetter() {
      if (handler != nullptr) handler->ForgetSecrets();
    }
  } forgetter{request.handler.get()};
  PasswordGate gate;
  if (first) {
    first->m_iterationChoice = request.otgBackup ? kOtgKeyIterations : 0;
    first->m_keyIterations = first->m_iterationChoice;
    for (const FString& entry : request.entries) {
      const AppTypeChoice choice = ParseAppTypeEntry(entry);
      if (choice.resource) continue;
      gate = CheckPasswordBeforeRun(*first, choice.moduleName, choice.twin);
      break;
    }
  }
  if (gate.verdict == PasswordGateVerdict::kWrongPassword) {
    result.wrongPassword = true;
    return result;
  }
  // The whole bar's scale, known before any entry starts.
  if (first && request.control) {
    uint64_t total = 0;
    for (const FString& entry : request.entries) {
      const AppTypeChoice choice = ParseAppTypeEntry(entry);
      ExtractionJob job;
      job.moduleName = choice.moduleName;
      job.twin = choice.twin;
      job.resource = choice.resource;
      total += StoredBytesOfJob(*first, job);
    }
    request.control->SetTotalBytes(total);
  }
  if (request.beforeFirstWrite && !request.beforeFirstWrite()) {
    result.refused = true;
    return result;
  }

  Schedule schedule(request, gate, onModuleEnd, first.get());
  const size_t runs = std::min<size_t>(
      request.parallelRuns != 0 ? request.parallelRuns : DefaultParallelRuns(request.writerThreads),
      request.entries.size());
  std::vector<std::thread> workers;
  for (size_t i = 1; i < runs; ++i) {
    try {
      workers.emplace_back([&schedule] { schedule.Work(nullptr); });
    } catch (const std::system_error&) {
      break;  // fewer side by side; this thread still runs every entry left
    }
  }
  // The first entry's handler has its keys found already; this thread keeps it.
  schedule.Work(first);
  for (std::thread& worker : workers) worker.join();

  result.modules = schedule.Results();
  result.stopped = request.control && request.control->StopRequested();
  for (const WholeBackupModule& m : result.modules) result.files += m.outcome.files;
  return result;
}
