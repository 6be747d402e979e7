// Where a run's files go below the output folder: the one place that turns a module name, a
// twin choice and an archive entry or a NEXT list path into an output path.
//
// The user's output folder is taken as the file system names it. Everything joined below it comes
// from the backup, so it is cleaned with FPath::Sanitize; a module name is further kept to one
// component, and a path that climbs with ".." is refused.
#pragma once

#include <string>

#include "base/fpath.h"
#include "base/fstring.h"

// A module name (ANSI code page) as one folder name: sanitised, every '/' made '_', and "." or
// ".." replaced by as many '_' (the length never changes), so it cannot lead out of the folder
// it is joined to.
FPath ModuleFolderName(const FString& moduleName);

// `folder` joined with ModuleFolderName(moduleName).
FPath ModuleFolder(const FPath& folder, const FString& moduleName);

// The user's output folder (ANSI, as typed), not sanitised: "backup 10:30" is a folder name.
FPath RunOutputFolder(const std::string& outputFolder);

// The folder a classic run hands to the module extraction: the output folder joined with the
// module's folder name, with "_clone" appended to the name for a twin app.
FPath ClassicRunFolder(const std::string& outputFolder, const FString& moduleName, bool twin);

// Re-roots an entry path whose first folder name is longer than `rootName` and ends with it,
// so that it lies under a folder named exactly `rootName`: with root com.foo, xcom.foo/files/a
// becomes com.foo/files/a; other paths stay as they are. Always true (every entry is taken).
bool ReRootToModule(const FPath& rootName, FPath& entryPath);

// The folder a NEXT module's files and its list copy go to: outputFolder/<module folder name>.
FPath NextModuleOutputFolder(const FPath& outputFolder, const FString& moduleName);

// Where a file of a NEXT list goes: its recorded path (already sanitised) below the module's
// output folder; empty when the path climbs with "..".
FPath NextListedFilePath(const FPath& moduleOutputFolder, const FPath& recordedPath);
