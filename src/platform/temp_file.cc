#include "platform/temp_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/backup_file.h"
#include "platform/output_folder.h"
#include "platform/write_all.h"

namespace platform {

namespace {

constexpr int kNameAttempts = 16;
constexpr size_t kCopyBlock = 1 << 20;
constexpr const char* kSqliteSuffixes[] = {"-journal", "-wal", "-shm"};

// A dot-name with the creating process and 64 random bits, so that no extracted entry is ever
// expected to meet it, and a later run can tell whether its maker is still alive.
std::string RandomName() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    static uint64_t counter = 0;
    bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<uint64_t>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
  }
  char name[64];
  std::snprintf(name, sizeof name, ".vantorix-%ld-%016llx.tmp", static_cast<long>(getpid()),
                static_cast<unsigned long long>(bits));
  return name;
}

// ---- names removed on SIGINT, SIGTERM and SIGHUP ----
//
// While a scratch file has a name it is listed here, where a signal handler can reach it with
// async-signal-safe calls only: the handler unlinks every listed name (and SQLite's files beside
// it), then lets the signal end the process as it would have.

struct NamedSlot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  int dirFd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  char name[64] = {};
};

constexpr size_t kSlots = 32;
NamedSlot g_slots[kSlots];
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

void UnlinkSlot(NamedSlot& slot) {
  struct stat st;
  // A name listed just before its file was made has no inode yet; with its random part it can
  // only be that file.
  if (::fstatat(slot.dirFd, slot.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      (slot.ino == 0 || (st.st_dev == slot.dev && st.st_ino == slot.ino))) {
    ::unlinkat(slot.dirFd, slot.name, 0);
  }
  char sibling[sizeof slot.name + 16];
  for (const char* suffix : kSqliteSuffixes) {
    const size_t n = std::strlen(slot.name);
    std::memcpy(sibling, slot.name, n);
    std::memcpy(sibling + n, suffix, std::strlen(suffix) + 1);
    if (::fstatat(slot.dirFd, sibling, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(slot.dirFd, sibling, 0);
  }
}

}  // namespace

void RemoveScratchNames();

namespace {

void RemoveNamesAndRaise(int signal) {
  RemoveScratchNames();
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
  raise(signal);  // delivered once the handler returns: the signal is blocked inside it
}

// Once per process; a signal the process ignores or handles itself is left to it.
void InstallCleanupHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : kCleanupSignals) {
      struct sigaction current {};
      if (sigaction(signal, nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = RemoveNamesAndRaise;
      sigemptyset(&action.sa_mask);
      for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
      sigaction(signal, &action, nullptr);
    }
  });
}

// Lists a name for the handler, before the name is made (so no signal can fall between the two);
// `ino` 0 when the file is not made yet. -1 when every slot is taken (the name then stays
// unlisted).
int ListName(int dirFd, dev_t dev, ino_t ino, const std::string& name) {
  if (name.size() >= sizeof(NamedSlot::name)) return -1;
  InstallCleanupHandlers();
  for (size_t i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!g_slots[i].used.compare_exchange_strong(expected, true)) continue;
    NamedSlot& slot = g_slots[i];
    slot.dirFd = dirFd;
    slot.dev = dev;
    slot.ino = ino;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.ready.store(true);
    return static_cast<int>(i);
  }
  return -1;
}

void SetListedFile(int index, dev_t dev, ino_t ino) {
  if (index < 0) return;
  g_slots[index].dev = dev;
  g_slots[index].ino = ino;
}

void UnlistName(int index) {
  if (index < 0) return;
  g_slots[index].ready.store(false);
  g_slots[index].used.store(false);
}

// ---- names left by runs that were killed ----

// The maker of a scratch name ".vantorix-<pid>-<16 hex digits>.tmp", maybe followed by one of
// SQLite's suffixes; 0 for any other name.
pid_t ScratchOwner(const char* name) {
  static constexpr char kPrefix[] = ".vantorix-";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return 0;
  const char* p = name + sizeof kPrefix - 1;
  long pid = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 10) pid = pid * 10 + (*p++ - '0');
  if (p == digits || *p != '-' || pid <= 0) return 0;
  ++p;
  for (int i = 0; i < 16; ++i, ++p) {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return 0;
  }
  if (std::strncmp(p, ".tmp", 4) != 0) return 0;
  p += 4;
  if (*p == '\0') return static_cast<pid_t>(pid);
  for (const char* suffix : kSqliteSuffixes) {
    if (std::strcmp(p, suffix) == 0) return static_cast<pid_t>(pid);
  }
  return 0;
}

bool ProcessIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Removes the scratch files in the folder whose maker is gone (a run killed beyond any handler,
// by SIGKILL or a power cut). Each folder is looked at once per process: later in the same run
// the folder also holds what this run extracted.
void RemoveStaleNames(int dirFd) {
  struct stat folder;
  if (::fstat(dirFd, &folder) != 0) return;
  static std::mutex mutex;
  static std::set<std::pair<dev_t, ino_t>> seen;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!seen.insert({folder.st_dev, folder.st_ino}).second) return;
  }
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return;
  }
  std::vector<std::string> stale;
  while (const struct dirent* e = ::readdir(dir)) {
    const pid_t owner = ScratchOwner(e->d_name);
    if (owner != 0 && owner != ::getpid() && ProcessIsGone(owner)) stale.push_back(e->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dirFd, name.c_str(), 0);
  }
}

std::filesystem::path ProcFdPath(int fd) {
  return std::filesystem::path("/proc/self/fd") / std::to_string(fd);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void RemoveScratchNames() {
  for (NamedSlot& slot : g_slots) {
    if (slot.ready.load()) UnlinkSlot(slot);
  }
}

bool TempFile::Create(const std::filesystem::path& folder, Naming naming) {
  Remove();
  m_folder = folder;
  // Made and opened as every output folder: below the run's output folder through no link,
  // never in the backup folder.
  m_dirFd = OpenOutputFolder(folder, &m_madeFolders);
  if (m_dirFd < 0) {
    Remove();
    return false;
  }
  RemoveStaleNames(m_dirFd);
  if (naming == Naming::PreferUnnamed) {
    const int fd = ::openat(m_dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Writers and readers open the file by its /proc path, so that path must lead to it.
      const std::filesystem::path path = ProcFdPath(fd);
      struct stat own, seen;
      if (::fstat(fd, &own) == 0 && ::stat(path.c_str(), &seen) == 0 && SameFile(own, seen)) {
        m_fd = fd;
        m_dev = own.st_dev;
        m_ino = own.st_ino;
        m_path = path;
        return true;
      }
      ::close(fd);
    }
  }
  if (CreateNamed()) return true;
  Remove();
  return false;
}

bool TempFile::CreateNamed() {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = RandomName();
    const int slot = ListName(m_dirFd, 0, 0, name);
    const int fd =
        ::openat(m_dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      UnlistName(slot);
      if (errno == EEXIST) continue;
      return false;
    }
    struct stat own;
    if (::fstat(fd, &own) != 0) {
      ::unlinkat(m_dirFd, name.c_str(), 0);
      UnlistName(slot);
      ::close(fd);
      return false;
    }
    SetListedFile(slot, own.st_dev, own.st_ino);
    m_fd = fd;
    m_dev = own.st_dev;
    m_ino = own.st_ino;
    m_name = name;
    m_path = m_folder / name;
    m_slot = slot;
    return true;
  }
  return false;
}

std::filesystem::path TempFile::WritePath() const {
  return m_fd >= 0 ? ProcFdPath(m_fd) : std::filesystem::path();
}

bool TempFile::Link() {
  if (m_fd < 0) return false;
  if (HasName()) return true;
  const std::filesystem::path source = ProcFdPath(m_fd);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = RandomName();
    const int slot = ListName(m_dirFd, m_dev, m_ino, name);
    // linkat never replaces an existing entry: EEXIST means try another name.
    if (::linkat(AT_FDCWD, source.c_str(), m_dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      m_name = name;
      m_path = m_folder / name;
      m_slot = slot;
      return true;
    }
    const int error = errno;
    UnlistName(slot);
    if (error != EEXIST) return false;
  }
  return false;
}

bool TempFile::FillFrom(const std::filesystem::path& source) {
  if (m_fd < 0) return false;
  const int in = OpenForReading(source);
  if (in < 0) return false;
  bool ok = ::ftruncate(m_fd, 0) == 0;
  std::vector<char> block(kCopyBlock);
  off_t at = 0;
  while (ok) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = (n == 0);
      break;
    }
    ok = WriteAll(m_fd, block.data(), static_cast<size_t>(n), at);
    at += n;
  }
  ::close(in);
  return ok;
}

void TempFile::Remove() {
  if (m_dirFd >= 0 && HasName()) {
    struct stat st;
    if (::fstatat(m_dirFd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_dev &&
        st.st_ino == m_ino) {
      ::unlinkat(m_dirFd, m_name.c_str(), 0);
    }
    // A read-only SQLite connection still makes -wal and -shm files beside a WAL database, and
    // leaves them; with the random name they can only be its own.
    for (const char* suffix : kSqliteSuffixes) {
      const std::string sibling = m_name + suffix;
      if (::fstatat(m_dirFd, sibling.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(m_dirFd, sibling.c_str(), 0);
    }
  }
  // Off the handler's list before the folder descriptor it uses is closed.
  UnlistName(m_slot);
  m_slot = -1;
  if (m_fd >= 0) ::close(m_fd);
  if (m_dirFd >= 0) ::close(m_dirFd);
  m_fd = m_dirFd = -1;
  m_dev = 0;
  m_ino = 0;
  m_name.clear();
  m_path.clear();
  m_folder.clear();
  // Innermost first; a folder that received files stays, and so do its parents.
  for (auto it = m_madeFolders.rbegin(); it != m_madeFolders.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0) break;
  }
  m_madeFolders.clear();
}

}  // namespace platform
