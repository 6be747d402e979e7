// The operating-system layer for files and folders. Every call takes the path as the system
// names it (std::filesystem::path from the ANSI bytes of an FPath), never throws, and reports a
// failure only by its answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// True when the path names an existing entry of any kind (a link is followed; a dangling link
// counts as absent). False on any error.
bool PathExists(const std::filesystem::path& path);

// True when the path is a folder (links followed).
bool IsDirectory(const std::filesystem::path& path);

// True when the path is a regular file (links followed).
bool IsRegularFile(const std::filesystem::path& path);

// Creates the folder and every missing parent. True when no error was reported, also when it
// already existed.
bool CreateDirectories(const std::filesystem::path& path);

// Sets the last-access and last-write times in whole seconds since 1970 (negative values lie
// before it). A symbolic link at the path is changed itself, never its target. True on success.
bool SetFileTimes(const std::filesystem::path& path, int64_t accessed, int64_t modified);
// The same with the nanoseconds within each second (0 to 999999999).
bool SetFileTimes(const std::filesystem::path& path, int64_t accessed, int64_t modified,
                  int64_t accessedNsec, int64_t modifiedNsec);

// Names (last component, as the system's bytes) of the regular files directly inside a folder,
// in the order the system lists them. Sub-folders, links to folders and other entries are left
// out; a path that is not a readable folder gives an empty list.
std::vector<std::string> ListRegularFiles(const std::filesystem::path& folder);

// Paths, relative to `folder` and in the system's bytes, of the regular files at any depth below
// it, sorted by those bytes. Symbolic links are neither followed nor listed; folders that cannot
// be read are left out. A path that is not a folder gives an empty list.
std::vector<std::string> ListRegularFilesBelow(const std::filesystem::path& folder);

// True when at least one regular file lies at any depth below the folder (links not followed)
// whose name `skip` (when given) does not refuse; stops at the first one.
bool HoldsRegularFileBelow(const std::filesystem::path& folder,
                           bool (*skip)(std::string_view name) = nullptr);

// The last-write time of the entry itself (a link is not followed), in whole seconds since 1970;
// false when it cannot be learnt.
bool LastWriteTime(const std::filesystem::path& path, int64_t* seconds);

// The size of a regular file, or -1 when it cannot be learnt.
int64_t FileSize(const std::filesystem::path& path);

// The sizes of every regular file below the folder added up, sub-folders included; links are
// not followed. An unreadable folder adds nothing.
uint64_t RegularFileBytesBelow(const std::filesystem::path& folder);

// The bytes of the regular files at the path: the file itself, or those directly in the folder,
// or with `wholeTree` those at any depth below it (RegularFileBytesBelow). 0 for anything else
// or on errors.
uint64_t RegularFileBytes(const std::filesystem::path& path, bool wholeTree);

// Removes one file (not a folder). True when it was removed.
bool RemoveFile(const std::filesystem::path& path);

// Names (last component, as the system's bytes) of the folders directly inside a folder, sorted
// by their bytes. Symbolic links are left out, also links to folders; a path that is not a
// readable folder gives an empty list.
std::vector<std::string> ListSubfolders(const std::filesystem::path& folder);

// The last-write time of an existing entry (links followed) as seconds since 1970 and the
// nanoseconds within that second. False, leaving both alone, when it cannot be learnt.
bool ModificationTime(const std::filesystem::path& path, int64_t* seconds, int64_t* nanoseconds);

}  // namespace platform
