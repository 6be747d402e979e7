// Files and folders made below an output folder, confined to it.
//
// Entry names come from the archive, so the path below the output folder is walked one component
// at a time from an open folder descriptor, never following a symbolic link: a link planted in
// the output folder (or left by an earlier run) cannot steer a write elsewhere. The output folder
// itself is the user's choice and is taken as it resolves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/file_manifest.h"
#include "base/fpath.h"

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens root/relative for writing, creating the root and every missing folder below it.
  // Refused when `relative` is empty or holds a ".." component, when a component below the root
  // is a symbolic link or not a folder, or when the target is a folder. Any other existing target
  // (a regular file, a symbolic link, a device node, a FIFO) is removed and a new file is made in
  // its place, so nothing is written through a link.
  bool Open(const FPath& root, const FPath& relative, bool append);
  // With `append`, the file of this identity (device, inode: a file this run made and goes on
  // with) is kept and the new data goes after its end; whatever else the name leads to now is
  // replaced by a new file, as without `append`.
  bool Open(const FPath& root, const FPath& relative, bool append, uint64_t device,
            uint64_t inode);
  // The files of the following opens are recorded in `target`'s manifest (when it has one) as
  // coming from `storedFile`, and `entry` inside it: their size, digest and times as written.
  void RecordTo(const ManifestTarget& target, const FPath& storedFile, std::string entry);
  // The open file is recorded in `manifest` through `writing`, which whoever handed the data
  // over has fed already (a writer thread's producer); its times and its end are added here.
  void Adopt(FileManifest* manifest, std::unique_ptr<FileManifest::Writing> writing);

  // A second descriptor of the open file (close-on-exec), for holding on to it; -1 when none.
  int Duplicate() const;
  // The same on the number of `onto`, a descriptor the caller holds and gives up here (closed,
  // or reused in the same call); a new number when `onto` is -1. -1 when no file is open.
  int DuplicateOnto(int onto) const;
  // The device and inode of the open file; false when none is open.
  bool Identity(uint64_t* device, uint64_t* inode) const;

  // Writes `count` bytes at `offset`, counted from where this open began (the old end of the
  // file when appending). Offsets may skip ahead; the gap stays a hole.
  bool WriteAt(uint64_t offset, const char* data, size_t count);
  // True when the open file's digest is better taken on the manifest's digest threads from
  // bytes lent to them (WriteLent) than on this thread.
  bool LendsDigest() const;
  // WriteAt, lending the bytes to the file's digest: they must stay as they are until `*loan`
  // has been waited for (an empty loan when nothing was lent).
  bool WriteLent(uint64_t offset, const char* data, size_t count, DigestQueue::Loan* loan);
  // WriteAt hands the kernel at most this much at a time (platform::WriteAll; 0: its default),
  // for every file this object opens from now on.
  void SetWritePiece(size_t bytes) { m_writePiece = bytes; }
  // Makes the data of this open at least `size` bytes long (a trailing hole).
  bool ExtendTo(uint64_t size);
  // Sets the last-access and last-write times (Unix seconds) of the open file.
  bool SetTimes(int64_t accessed, int64_t modified);
  // The same with the nanoseconds within each second (0 to 999999999).
  bool SetTimes(int64_t accessed, int64_t modified, int64_t accessedNsec, int64_t modifiedNsec);
  // True when the file was open and closing it reported no error.
  bool Close();
  // Gives the open file, made by this open, the name `name` in its folder instead (replacing a
  // file of that name; a folder there refuses), then closes it. True when both succeeded.
  bool CloseAs(const std::string& name);
  // Takes back what this open wrote: a file it made is removed (when the name still holds it),
  // an appended one is cut back to its old end. The file is closed afterwards.
  void Discard();

  // An open folder, shared by its holders.
  struct Folder;

 private:
  void KeepPlace(std::shared_ptr<const Folder> dir, const std::string& name);
  void BeginRecord(const FPath& root, const FPath& relative, bool append);

  ManifestTarget m_target;
  FPath m_storedFile;
  std::string m_entry;
  std::unique_ptr<FileManifest::Writing> m_writing;  // of the open file, when recorded
  bool m_fedElsewhere = false;                       // m_writing was fed by its producer
  FPath m_recordedPath;

  int m_fd = -1;
  // The folder of a file this open made, for Discard and CloseAs: shared with the folder
  // cache of an OutputFolderScope rather than duplicated; empty after an append.
  std::shared_ptr<const Folder> m_dir;
  std::string m_name;     // the file's name in it
  uint64_t m_base = 0;  // file size before this open's data
  uint64_t m_end = 0;   // end of the data written by this open, relative to m_base
  size_t m_writePiece = 0;
};

// Creates root/relative and the folders on its way under the same rules as OutputFile::Open;
// true when the folder exists afterwards.
bool CreateFolderBelow(const FPath& root, const FPath& relative);

// While one lives, OutputFile::Open and CreateFolderBelow on this thread keep the output folder
// and the folder of the last file open between calls, so the files of one folder (the order a
// tar lists them in) are created without walking their path again. Meant for the length of one
// archive: folders are held open, so a folder removed or swapped meanwhile by someone else is not
// noticed (files still never go through a link). Scopes nest; the innermost is the one used.
class OutputFolderScope {
 public:
  OutputFolderScope();
  ~OutputFolderScope();
  OutputFolderScope(const OutputFolderScope&) = delete;
  OutputFolderScope& operator=(const OutputFolderScope&) = delete;

  struct Folders;

 private:
  Folders* m_folders;
  Folders* m_outer;
};
