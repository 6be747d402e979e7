#include "extract/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/output_folder.h"
#include "platform/write_all.h"

namespace {

// The components of `relative`, empty ones left out; false when there is none or one of them
// is "..".
bool SplitComponents(const FPath& relative, std::vector<std::u16string>& parts) {
  for (std::u16string_view part : relative.Components()) {
    if (part == u"..") return false;
    parts.emplace_back(part);
  }
  return !parts.empty();
}

// A component in the system's bytes; false when it has none or holds a zero byte.
bool NativeName(const std::u16string& part, std::string& bytes) {
  bytes = FPath(part).ToAnsi();
  return !bytes.empty() && bytes.find('\0') == std::string::npos;
}

// The root, made where missing: walked from the run's output folder without following a link,
// and never the backup folder or a folder in it (platform::OpenOutputFolder).
int OpenRoot(const FPath& root) {
  if (root.empty()) return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return platform::OpenOutputFolder(root.Native());
}

}  // namespace

// An open folder descriptor, closed when its last holder (the folder cache, a file made in it)
// lets go.
struct OutputFile::Folder {
  explicit Folder(int descriptor) : fd(descriptor) {}
  ~Folder() { ::close(fd); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const int fd;
};

// The output folder and the folder of the last file, held open. Without a scope every call uses
// a fresh one, which walks the whole path as before.
struct OutputFolderScope::Folders {
  using Held = std::shared_ptr<const OutputFile::Folder>;
  std::u16string rootText;
  Held root;
  std::vector<std::u16string> lastParts;  // the last folder below the root
  Held last;                              // held open, or empty

  // The folder root/parts[0..count), made where missing; empty on failure.
  Held Open(const FPath& root, const std::vector<std::u16string>& parts, size_t count) {
    const bool sameRoot = this->root && root.Text() == rootText;
    if (sameRoot && count == 0) return this->root;
    if (sameRoot && last && lastParts.size() == count &&
        std::equal(lastParts.begin(), lastParts.end(), parts.begin())) {
      return last;
    }
    // Every name is checked before the first folder is made.
    std::vector<std::string> names(count);
    for (size_t i = 0; i < count; ++i)
      if (!NativeName(parts[i], names[i])) return {};
    last.reset();
    lastParts.clear();
    if (!sameRoot) {
      this->root.reset();
      rootText = root.Text();
      const int fd = OpenRoot(root);
      if (fd < 0) return {};
      this->root = std::make_shared<const OutputFile::Folder>(fd);
    }
    if (count == 0) return this->root;
    const int dir = platform::OpenOutputSubfolders(this->root->fd, names);
    if (dir < 0) return {};
    last = std::make_shared<const OutputFile::Folder>(dir);
    lastParts.assign(parts.begin(), parts.begin() + static_cast<ptrdiff_t>(count));
    return last;
  }
};

namespace {

thread_local OutputFolderScope::Folders* t_folders = nullptr;

}  // namespace

OutputFolderScope::OutputFolderScope() : m_folders(new Folders), m_outer(t_folders) {
  t_folders = m_folders;
}

OutputFolderScope::~OutputFolderScope() {
  t_folders = m_outer;
  delete m_folders;
}

OutputFile::~OutputFile() { Close(); }

void OutputFile::RecordTo(const ManifestTarget& target, const FPath& storedFile,
                          std::string entry) {
  m_target = target;
  m_storedFile = storedFile;
  m_entry = std::move(entry);
}

void OutputFile::Adopt(FileManifest* manifest, std::unique_ptr<FileManifest::Writing> writing) {
  if (m_fd < 0 || manifest == nullptr || !writing) return;
  m_target = {};
  m_target.manifest = manifest;
  m_recordedPath = writing->File();
  m_writing = std::move(writing);
  m_fedElsewhere = true;
}

void OutputFile::BeginRecord(const FPath& root, const FPath& relative, bool append) {
  m_fedElsewhere = false;
  if (m_target.manifest == nullptr) return;
  m_recordedPath = FPath(root.Text(), relative);
  m_writing = m_target.manifest->Begin(m_recordedPath, append, m_base,
                                       {m_target.module, m_storedFile, m_entry});
}

bool OutputFile::Open(const FPath& root, const FPath& relative, bool append) {
  return Open(root, relative, append, 0, 0);
}

int OutputFile::Duplicate() const {
  return m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1;
}

int OutputFile::DuplicateOnto(int onto) const {
  if (onto < 0) return Duplicate();
  if (m_fd >= 0) {
    const int fd = ::dup3(m_fd, onto, O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  ::close(onto);
  return Duplicate();
}

bool OutputFile::Identity(uint64_t* device, uint64_t* inode) const {
  struct stat st;
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return false;
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool OutputFile::Open(const FPath& root, const FPath& relative, bool append, uint64_t device,
                      uint64_t inode) {
  Close();
  std::vector<std::u16string> parts;
  if (!SplitComponents(relative, parts)) return false;
  std::string name;
  if (!NativeName(parts.back(), name)) return false;
  OutputFolderScope::Folders once;
  OutputFolderScope::Folders& folders = t_folders != nullptr ? *t_folders : once;
  std::shared_ptr<const Folder> held = folders.Open(root, parts, parts.size() - 1);
  if (!held) return false;
  const int dir = held->fd;

  const int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  struct stat st;
  if (!append) {
    // Most targets do not exist yet: try to create first, and look at what is there only when
    // something is.
    fd = platform::CreateOutputFileIn(dir, name);
    if (fd < 0) return false;
    // O_CREAT | O_EXCL made a new, empty regular file.
    m_fd = fd;
    m_base = 0;
    m_end = 0;
    KeepPlace(std::move(held), name);
    BeginRecord(root, relative, false);
    return true;
  }

  // Only the file this run made goes on; anything else under the name (a file an earlier run
  // left, a hard link to a file elsewhere, a link, a node) is replaced, never written through.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;  // a folder stands in the way; it is never removed
      return false;
    }
    const bool same = S_ISREG(st.st_mode) && (device != 0 || inode != 0) &&
                      static_cast<uint64_t>(st.st_dev) == device &&
                      static_cast<uint64_t>(st.st_ino) == inode;
    if (same) {
      // O_NONBLOCK: should the file have been swapped for a FIFO meanwhile, the open must not
      // wait for a reader; the file is checked again below.
      fd = ::openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return false;
    } else if (::unlinkat(dir, name.c_str(), 0) != 0) {
      return false;
    }
  } else if (errno != ENOENT) {
    return false;
  }
  const bool created = fd < 0;
  if (created) fd = ::openat(dir, name.c_str(), createFlags, 0666);
  if (fd < 0) return false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (!created && (static_cast<uint64_t>(st.st_dev) != device ||
                    static_cast<uint64_t>(st.st_ino) != inode))) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_base = static_cast<uint64_t>(st.st_size);
  m_end = 0;
  if (created) KeepPlace(std::move(held), name);
  BeginRecord(root, relative, !created);
  return true;
}

void OutputFile::KeepPlace(std::shared_ptr<const Folder> dir, const std::string& name) {
  m_dir = std::move(dir);
  m_name = name;
}

bool OutputFile::WriteAt(uint64_t offset, const char* data, size_t count) {
  if (m_fd < 0) return false;
  if (!platform::WriteAll(m_fd, data, count, static_cast<off_t>(m_base + offset), m_writePiece)) {
    if (m_writing) m_writing->Lose();
    return false;
  }
  if (offset + count > m_end) m_end = offset + count;
  if (m_writing && !m_fedElsewhere) m_writing->Write(m_base + offset, data, count);
  return true;
}

bool OutputFile::LendsDigest() const {
  return m_fd >= 0 && m_writing && !m_fedElsewhere && m_target.manifest->DigestsApart();
}

bool OutputFile::WriteLent(uint64_t offset, const char* data, size_t count,
                           DigestQueue::Loan* loan) {
  if (m_fd < 0 || !m_writing || m_fedElsewhere) return WriteAt(offset, data, count);
  // Lent first, so that the digest thread hashes the bytes while they are written.
  *loan = m_writing->Lend(m_base + offset, data, count);
  if (!platform::WriteAll(m_fd, data, count, static_cast<off_t>(m_base + offset), m_writePiece)) {
    m_writing->Lose();
    return false;
  }
  if (offset + count > m_end) m_end = offset + count;
  return true;
}

bool OutputFile::ExtendTo(uint64_t size) {
  if (m_fd < 0) return false;
  if (size <= m_end) return true;
  if (::ftruncate(m_fd, static_cast<off_t>(m_base + size)) != 0) return false;
  m_end = size;
  if (m_writing && !m_fedElsewhere) m_writing->ExtendTo(m_base + size);
  return true;
}

bool OutputFile::SetTimes(int64_t accessed, int64_t modified) {
  return SetTimes(accessed, modified, 0, 0);
}

bool OutputFile::SetTimes(int64_t accessed, int64_t modified, int64_t accessedNsec,
                          int64_t modifiedNsec) {
  if (m_fd < 0) return false;
  const struct timespec times[2] = {{static_cast<time_t>(accessed), static_cast<long>(accessedNsec)},
                                    {static_cast<time_t>(modified), static_cast<long>(modifiedNsec)}};
  if (::futimens(m_fd, times) != 0) return false;
  if (m_writing) m_writing->SetTimes(accessed, modified);
  return true;
}

bool OutputFile::Close() {
  m_dir.reset();
  if (m_fd < 0) return false;
  int fd = m_fd;
  m_fd = -1;
  // The file is on the disk as written, whatever close says.
  if (m_writing) {
    if (m_fedElsewhere) m_writing->Confirm(m_base, m_base + m_end);
    m_target.manifest->Finish(std::move(m_writing));
  }
  // An adopted record was for this open only: the next one records as RecordTo said.
  if (m_fedElsewhere) {
    m_target = {};
    m_fedElsewhere = false;
  }
  return ::close(fd) == 0;
}

bool OutputFile::CloseAs(const std::string& name) {
  if (m_fd < 0 || !m_dir || name.empty() || name.find('/') != std::string::npos) {
    Close();
    return false;
  }
  const int dir = m_dir->fd;
  const bool renamed = ::renameat(dir, m_name.c_str(), dir, name.c_str()) == 0;
  const int error = errno;
  if (!renamed) ::unlinkat(dir, m_name.c_str(), 0);
  const bool closed = Close();
  errno = error;
  return renamed && closed;
}

void OutputFile::Discard() {
  if (m_fd < 0) return;
  // An appended file is back as it was (its record unchanged); a file made here is gone.
  const bool made = m_dir != nullptr;
  FileManifest* const manifest = m_writing ? m_target.manifest : nullptr;
  m_writing.reset();
  if (m_fedElsewhere) {
    m_target.manifest = nullptr;
    m_fedElsewhere = false;
  }
  struct stat ours, named;
  if (!made) {
    // Appended to a file that was there: back to its old end (should that fail, the file is
    // not counted either way).
    [[maybe_unused]] const int cut = ::ftruncate(m_fd, static_cast<off_t>(m_base));
  } else if (::fstat(m_fd, &ours) == 0 &&
             ::fstatat(m_dir->fd, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
             ours.st_dev == named.st_dev && ours.st_ino == named.st_ino) {
    ::unlinkat(m_dir->fd, m_name.c_str(), 0);
  }
  if (made && manifest != nullptr) manifest->Forget(m_recordedPath);
  Close();
}

bool CreateFolderBelow(const FPath& root, const FPath& relative) {
  std::vector<std::u16string> parts;
  if (!SplitComponents(relative, parts)) return false;
  OutputFolderScope::Folders once;
  OutputFolderScope::Folders& folders = t_folders != nullptr ? *t_folders : once;
  return folders.Open(root, parts, parts.size()) != nullptr;
}
