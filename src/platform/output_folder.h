// Where a run writes: below the user's output folder, walked from that folder's descriptor. The
// output folder itself is the user's choice and resolves as it is; every folder below it is
// opened without following a link (a link left there, planted by anyone who can write the
// folder, or shipped by a backup lying inside it cannot steer a write elsewhere), and none may
// be the backup folder or lie inside it (LiesInBackupFolder). No existing name is ever opened
// for writing: whatever is there is replaced by a new file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// While one lives, `folder` is an output folder of a run: paths below it are confined as above.
class OutputFolderRegistration {
 public:
  explicit OutputFolderRegistration(const std::filesystem::path& folder);
  ~OutputFolderRegistration();
  OutputFolderRegistration(const OutputFolderRegistration&) = delete;
  OutputFolderRegistration& operator=(const OutputFolderRegistration&) = delete;

 private:
  std::string m_folder;
};

// Opens `folder`, making it and the missing folders on its way unless `create` is false. Below a
// registered output folder
// (the innermost one) the walk starts at that folder and follows no link; elsewhere the folder
// resolves as it is. -1 when a folder on the way is a link or no folder, cannot be made, or is
// (or lies in) the backup folder. The folders made are added to *made, outermost first.
int OpenOutputFolder(const std::filesystem::path& folder,
                     std::vector<std::filesystem::path>* made = nullptr, bool create = true);

// The sub-folder `name` of the open folder `dir`, made if missing (and `create`), under the
// same rules.
int OpenOutputSubfolder(int dir, const std::string& name, bool create = true);

// The folder dir/names[0]/names[1]/... as OpenOutputSubfolder one name after another would open
// it (each made if missing and `create`, none a link, none the backup folder or in it; ".."
// refuses, "." stays), `dir` left open; no names: a second descriptor of `dir`. The folders made
// are added to *made, outermost first, as `at` (the path of `dir`) with their names. When every
// folder is there already they are opened in one call and checked once, as that one check
// covers the folders on the way.
int OpenOutputSubfolders(int dir, const std::vector<std::string>& names, bool create = true,
                         const std::filesystem::path& at = {},
                         std::vector<std::filesystem::path>* made = nullptr);

// Creates the file `name` in the open folder `dir` for writing (mode 0666 before the umask):
// a new file, with whatever had the name before removed (a folder refuses, errno EISDIR). -1 on
// failure, errno telling why.
int CreateOutputFileIn(int dir, const std::string& name);

// CreateOutputFileIn in the folder of `path`, opened with OpenOutputFolder (which makes no folder
// here: a missing folder fails). A /proc/self/fd path (a scratch file this process holds,
// TempFile::WritePath) and a path below no registered output folder are opened as named
// (created or emptied) instead.
int CreateOutputFile(const std::filesystem::path& path);

}  // namespace platform
