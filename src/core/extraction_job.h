// One press of the extract button: what the front end hands to the worker, and the worker.
//
// The worker reaches its front end through five operations only, so the dialog and the command
// line each fill them in and the core knows neither. All texts are in the ANSI code page.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/file_manifest.h"
#include "base/fstring.h"
#include "base/run_control.h"
#include "core/huawei_backup_handler.h"
#include "core/password_gate.h"

struct ExtractionFrontEnd {
  // The handler of the backup currently shown; the job keeps the one it started with.
  std::function<std::shared_ptr<HuaweiBackupHandler>()> currentHandler;
  // The "OTG备份" option is checked: the backup was made to OTG storage.
  std::function<bool()> otgBackup;
  // Replaces the whole status text (the dialog's log box).
  std::function<void(const std::string& text)> setStatusText;
  // Enables or disables the start control (the extract button).
  std::function<void(bool enabled)> enableStart;
  // A yes/no question; true for yes.
  std::function<bool(const std::string& question)> askYesNo;
};

struct ExtractionJob {
  std::string outputFolder;  // as typed (ANSI), root of everything the run writes
  FString moduleName;        // the app type without its marker suffix
  bool twin = false;         // the entry ended with "_分身"
  bool resource = false;     // the entry ended with "_资源文件"
  // The front end holds the output folder's lock already (platform::FolderLock); else the run
  // takes it first, waiting for another run into the same folder to end.
  bool outputFolderLocked = false;
  ExtractionFrontEnd frontEnd;
  // Held for the whole run, so naming another backup folder meanwhile is safe.
  std::shared_ptr<HuaweiBackupHandler> handler;
  // The front end's view of the run and its stop request; null when it wants neither.
  std::shared_ptr<RunControl> control;
  // The password check the front end made before it created the output folder; when unset the
  // worker makes it before extracting.
  std::optional<PasswordGate> passwordGate;
  // Where the run records every file it writes (a manifest of the run, perhaps shared by the
  // entries of a whole-backup run); null when none is kept.
  std::shared_ptr<FileManifest> manifest;
};
