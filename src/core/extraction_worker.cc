#include "core/extraction_worker.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "base/fpath.h"
#include "core/app_type_list.h"
#include "core/media_locator.h"
#include "core/module_locator.h"
#include "core/password_gate.h"
#include "core/periodic_timer.h"
#include "core/progress_meter.h"
#include "core/resource_extraction.h"
#include "extract/archive_extractor.h"
#include "extract/classic_module.h"
#include "extract/next_module.h"
#include "extract/output_paths.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "platform/output_folder.h"

namespace {

void SetStatus(const ExtractionFrontEnd& frontEnd, const std::string& text) {
  if (frontEnd.setStatusText) frontEnd.setStatusText(text);
}

void EnableStart(const ExtractionFrontEnd& frontEnd) {
  if (frontEnd.enableStart) frontEnd.enableStart(true);
}

// The twin instances of a NEXT module are modules of their own, named with "_1" to "_3". One
// question covers them all; "no" ends the search at once.
uint64_t ExtractTwinInstances(HuaweiBackupHandler& handler, const ExtractionJob& job) {
  uint64_t files = 0;
  bool asked = false;
  for (int i = 1; i <= 3; ++i) {
    if (job.control != nullptr && job.control->StopRequested()) break;
    const FString instance = job.moduleName + "_" + std::to_string(i);
    if (!handler.LoadDescriptor()) continue;
    if (handler.FindModule(instance) == nullptr) continue;
    if (!asked) {
      const bool yes = job.frontEnd.askYesNo &&
                       job.frontEnd.askYesNo(AnsiFromUtf8("检测到应用分身数据，是否解压？"));
      if (!yes) break;
      asked = true;
    }
    // A stop asked for while the question was open begins no instance.
    if (job.control != nullptr && job.control->StopRequested()) break;
    // Its files are recorded under the instance's own module.
    const FString module = handler.m_manifest.module;
    handler.m_manifest.module = instance;
    files += ExtractNextModule(handler, instance, RunOutputFolder(job.outputFolder));
    handler.m_manifest.module = module;
  }
  return files;
}

// What the run will read, before it reads any: the module's file, the part files of its folder,
// a NEXT module's folder with those of its twin instances (every file below each), a media
// kind's folder or the installation packages.
struct StoredPlace {
  std::filesystem::path path;
  bool wholeTree = false;
};

std::vector<StoredPlace> StoredPlacesOfRun(const HuaweiBackupHandler& handler,
                                           const ExtractionJob& job, const FPath& modulePath) {
  if (job.resource) {
    if (IsMediaKind(handler, job.moduleName)) {
      return {{LocateMediaKind(handler, job.moduleName).Native(), true}};
    }
    if (job.moduleName == InstallPackagesNameAnsi()) {
      std::vector<StoredPlace> places;
      for (const std::string& name : LocateInstallPackages(handler)) {
        places.push_back({handler.m_backupDir.Native() / name, false});
      }
      return places;
    }
    return {{LocateModule(handler, job.moduleName, false, nullptr).Native(), false}};
  }
  if (handler.m_generation != BackupGeneration::kNext) return {{modulePath.Native(), false}};
  std::vector<StoredPlace> places{{modulePath.Native(), true}};
  for (int i = 1; i <= 3; ++i) {
    const FString instance = job.moduleName + "_" + std::to_string(i);
    if (handler.FindModule(instance) == nullptr) continue;
    const FPath folder = LocateModule(handler, instance, false, nullptr);
    if (!folder.empty()) places.push_back({folder.Native(), true});
  }
  return places;
}

// Sizes only; nothing is read.
uint64_t StoredBytesOf(const std::vector<StoredPlace>& places) {
  uint64_t total = 0;
  for (const StoredPlace& place : places) {
    total += platform::RegularFileBytes(place.path, place.wholeTree);
  }
  return total;
}

// The run's total of stored bytes, for its progress. A whole folder (a NEXT module's thousands
// of files) is measured on a thread beside the run, whose first bytes read count as they come;
// the total is there long before they near it.
class StoredBytesTotal {
 public:
  StoredBytesTotal(std::shared_ptr<RunControl> control, std::vector<StoredPlace> places) {
    if (!control) return;
    bool wholeTree = false;
    for (const StoredPlace& place : places) wholeTree = wholeTree || place.wholeTree;
    if (wholeTree) {
      try {
        m_thread = std::thread([control, places] {
          control->SetTotalBytes(StoredBytesOf(places));
        });
        return;
      } catch (const std::system_error&) {
        // No thread to be had: measured here, as it is without a folder to walk.
      }
    }
    control->SetTotalBytes(StoredBytesOf(places));
  }
  ~StoredBytesTotal() {
    if (m_thread.joinable()) m_thread.join();
  }
  StoredBytesTotal(const StoredBytesTotal&) = delete;
  StoredBytesTotal& operator=(const StoredBytesTotal&) = delete;

 private:
  std::thread m_thread;
};

// Hands the run's control to the handler and its archive extractor for the length of the run.
class RunControlScope {
 public:
  RunControlScope(HuaweiBackupHandler& handler, RunControl* control, RunItems* items,
                  const ManifestTarget& manifest)
      : m_handler(handler) {
    m_handler.m_run = control;
    m_handler.m_archiveExtractor->run = control;
    m_handler.m_archiveExtractor->writers = m_handler.m_writerThreads;
    m_handler.m_items = items;
    m_handler.m_archiveExtractor->items = items;
    m_handler.m_manifest = manifest;
    m_handler.m_archiveExtractor->manifest = manifest;
  }
  ~RunControlScope() {
    m_handler.m_run = nullptr;
    m_handler.m_archiveExtractor->run = nullptr;
    m_handler.m_items = nullptr;
    m_handler.m_archiveExtractor->items = nullptr;
    m_handler.m_manifest = {};
    m_handler.m_archiveExtractor->manifest = {};
  }
  RunControlScope(const RunControlScope&) = delete;
  RunControlScope& operator=(const RunControlScope&) = delete;

 private:
  HuaweiBackupHandler& m_handler;
};

// A run that wrote nothing.
ExtractionOutcome OutcomeOf(ExtractionOutcome::Kind kind) {
  ExtractionOutcome outcome;
  outcome.kind = kind;
  return outcome;
}

std::string CountText(uint64_t files) {
  char count[32];
  std::snprintf(count, sizeof(count), "%" PRIu64, files);
  return count;
}

// Lines before the count message: files whose check failed (written all the same), and a
// password check of the backup that did not fit a password the key trial accepted.
std::string RunNotes(const HuaweiBackupHandler& handler, const PasswordGate& gate) {
  std::string notes;
  if (gate.checkOverruled) notes += AnsiFromUtf8("备份的密码校验值不符，已按试解密结果继续解压。\r\n");
  const FileCheckTally& checks = handler.m_fileChecks;
  if (checks.damaged > 0) {
    notes += AnsiFromUtf8("有") + std::to_string(checks.damaged) +
             AnsiFromUtf8("个文件校验失败（内容可能已损坏，仍已导出），第一个：") +
             checks.damagedFiles.front().ToAnsi() + "\r\n";
  }
  return notes;
}

// One run at a time into a folder, waiting for another run into it to end. A folder that takes
// no lock file takes no files either; the run goes on and says so by its count.
void LockOutputFolder(const ExtractionJob& job, platform::FolderLock& lock) {
  lock.Acquire(FPath::FromAnsi(job.outputFolder).Native(), true, [&] {
    SetStatus(job.frontEnd, AnsiFromUtf8("另一次解压正在使用该导出目录，等待其结束...\r\n"));
  });
}

}  // namespace

uint64_t StoredBytesOfJob(HuaweiBackupHandler& handler, const ExtractionJob& job) {
  AppTypeChoice choice;
  choice.moduleName = job.moduleName;
  choice.twin = job.twin;
  choice.resource = job.resource;
  if (!ChoiceNamesModule(handler, choice)) return 0;
  FPath modulePath;
  if (!job.resource) {
    modulePath = LocateModule(handler, job.moduleName, job.twin, nullptr);
    if (modulePath.empty()) return 0;
  }
  return StoredBytesOf(StoredPlacesOfRun(handler, job, modulePath));
}

ExtractionOutcome RunExtraction(ExtractionJob job) {
  const ExtractionFrontEnd& frontEnd = job.frontEnd;

  // Every write of the run walks from the output folder without following a link.
  const platform::OutputFolderRegistration writesBelow(FPath::FromAnsi(job.outputFolder).Native());
  platform::FolderLock lock;
  if (!job.outputFolderLocked) LockOutputFolder(job, lock);

  ProgressMeter meter;
  PeriodicTimer timer;
  if (frontEnd.setStatusText) {
    timer.Start([&] { meter.Tick(frontEnd.setStatusText); });
  }

  // The job keeps the handler it was started with alive until the run ends.
  std::shared_ptr<HuaweiBackupHandler> handler = job.handler;
  if (!handler && frontEnd.currentHandler) handler = frontEnd.currentHandler();

  FPath modulePath;
  bool isFolder = false;
  bool found = false;
  if (handler) {
    const bool otg = frontEnd.otgBackup && frontEnd.otgBackup();
    handler->m_iterationChoice = otg ? kOtgKeyIterations : 0;
    handler->m_keyIterations = handler->m_iterationChoice;
    handler->m_passwordFailures = 0;
    handler->m_fileChecks = {};
    AppTypeChoice choice;
    choice.moduleName = job.moduleName;
    choice.twin = job.twin;
    choice.resource = job.resource;
    if (!ChoiceNamesModule(*handler, choice)) {
      // Not a module of this backup: nothing is looked for on disk.
    } else if (job.resource) {
      found = LocateResource(*handler, job.moduleName);
    } else {
      modulePath = LocateModule(*handler, job.moduleName, job.twin, &isFolder);
      found = !modulePath.empty();
    }
  }
  if (!found) {
    // Stopped first: no speed line may replace the message.
    timer.Stop();
    SetStatus(frontEnd, AnsiFromUtf8("备份文件不存在，解压终止！\r\n"));
    EnableStart(frontEnd);
    return OutcomeOf(ExtractionOutcome::Kind::kNotFound);
  }

  // The password is checked before anything is extracted (a resource entry extracts nothing).
  PasswordGate gate;
  if (job.passwordGate) {
    gate = *job.passwordGate;
    ApplyPasswordGate(gate, *handler);
  } else if (!job.resource) {
    gate = CheckPasswordBeforeRun(*handler, job.moduleName, job.twin);
  }
  if (gate.verdict == PasswordGateVerdict::kWrongPassword) {
    timer.Stop();
    SetStatus(frontEnd, AnsiFromUtf8("备份密码错误，解压终止！\r\n"));
    EnableStart(frontEnd);
    return OutcomeOf(ExtractionOutcome::Kind::kWrongPassword);
  }

  RunControl* const control = job.control.get();
  const StoredBytesTotal total(job.control, control != nullptr
                                                ? StoredPlacesOfRun(*handler, job, modulePath)
                                                : std::vector<StoredPlace>());
  RunItems items(RunOutputFolder(job.outputFolder));
  // The files are recorded under the entry as the app-type list names it.
  ManifestTarget manifest;
  manifest.manifest = job.manifest.get();
  manifest.module = job.moduleName + (job.twin       ? TwinSuffixAnsi()
                                      : job.resource ? ResourceSuffixAnsi()
                                                     : std::string());
  RunControlScope controlScope(*handler, control, &items, manifest);

  uint64_t files = 0;
  // Wrong-password signs of the module the user asked for; a NEXT instance with a list of its own
  // that will not parse says nothing about the main module.
  int32_t passwordFailures = 0;
  FPath folder;  // where the entry's files go
  if (job.resource) {
    folder = RunOutputFolder(job.outputFolder);
    const ResourceRun resource = ExtractResource(*handler, job.moduleName, folder);
    files = resource.written;
    for (const ResourceItem& item : resource.notWritten) {
      const RunItem::Kind kind = item.kind == ResourceItem::Kind::kPassedOver
                                     ? RunItem::Kind::kPassedOver
                                     : RunItem::Kind::kFailed;
      items.Add(kind, FPath(folder.Text(), item.path), item.source, {}, item.reason);
    }
    passwordFailures = handler->m_passwordFailures;
  } else if (job.twin) {
    folder = ClassicRunFolder(job.outputFolder, job.moduleName, true);
    files = ExtractClassicModule(*handler, modulePath, folder, job.moduleName, isFolder);
    passwordFailures = handler->m_passwordFailures;
  } else if (handler->m_generation == BackupGeneration::kNext) {
    folder = NextModuleOutputFolder(RunOutputFolder(job.outputFolder), job.moduleName);
    files = ExtractNextModule(*handler, job.moduleName, RunOutputFolder(job.outputFolder));
    passwordFailures = handler->m_passwordFailures;
    files += ExtractTwinInstances(*handler, job);
  } else {
    folder = ClassicRunFolder(job.outputFolder, job.moduleName, false);
    files = ExtractClassicModule(*handler, modulePath, folder, job.moduleName, isFolder);
    passwordFailures = handler->m_passwordFailures;
  }

  // Waits for the meter's thread, so no speed line can follow the final message.
  timer.Stop();

  // Nothing written because the password did not fit is no success: say so instead of "0 files".
  ExtractionOutcome outcome;
  outcome.kind = ExtractionOutcome::Kind::kCounted;
  outcome.files = files;
  outcome.folder = std::move(folder);
  outcome.checks = handler->m_fileChecks;
  outcome.items = items.Items();
  outcome.passwordCheckOverruled = gate.checkOverruled;
  if (control != nullptr && control->StopRequested()) {
    outcome.kind = ExtractionOutcome::Kind::kStopped;
    SetStatus(frontEnd, AnsiFromUtf8("已停止，共导出") + CountText(files) + AnsiFromUtf8("个文件！\r\n"));
  } else if (files == 0 && passwordFailures > 0) {
    outcome.kind = ExtractionOutcome::Kind::kWrongPassword;
    SetStatus(frontEnd, AnsiFromUtf8("备份密码错误，解压终止！\r\n"));
  } else {
    SetStatus(frontEnd, RunNotes(*handler, gate) + AnsiFromUtf8("导出完毕，共导出") + CountText(files) +
                            AnsiFromUtf8("个文件！\r\n"));
  }
  EnableStart(frontEnd);
  return outcome;
}

size_t ExtractionOutcome::Count(RunItem::Kind kind) const {
  size_t n = 0;
  for (const RunItem& item : items) n += item.kind == kind ? 1 : 0;
  return n;
}

bool StartExtraction(ExtractionJob job, std::string* error,
                     std::function<void(const ExtractionOutcome&)> finished, std::thread* thread) {
  // Kept apart: when no thread comes up, the job moved into its start-up state is gone with it.
  const std::function<void(bool)> enableStart = job.frontEnd.enableStart;
  try {
    std::thread worker(
        [](ExtractionJob j, std::function<void(const ExtractionOutcome&)> f) {
          // Held until `f` is done: what it adds to the folder (the run's manifest) is there
          // before another run may start writing into it.
          platform::FolderLock lock;
          if (!j.outputFolderLocked) {
            LockOutputFolder(j, lock);
            j.outputFolderLocked = true;
          }
          const ExtractionOutcome outcome = RunExtraction(std::move(j));
          if (f) f(outcome);
        },
        std::move(job), std::move(finished));
    if (thread != nullptr) {
      *thread = std::move(worker);
    } else {
      worker.detach();
    }
    return true;
  } catch (const std::system_error& e) {
    if (error != nullptr) *error = AnsiFromUtf8("无法启动解压线程！") + "(" + e.what() + ")";
    if (enableStart) enableStart(true);
    return false;
  }
}
