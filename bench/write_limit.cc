// The limit of writing a module's files (bench/run's "÷ limit"): the regular files of a plaintext
// tar written from memory by a given number of threads, the way a lean writer would:
//
//   write_limit TAR OUTPUT_DIR THREADS
//
// The tar is mapped and listed before the clock starts, so the files' bytes come from memory.
// Each thread takes whole folders (the next one not taken, in the tar's order), makes the
// folder's chain below OUTPUT_DIR, keeps the folder open and creates each file relative to it
// (O_CREAT | O_EXCL | O_NOFOLLOW), writes it in pieces of 256 KiB and sets its times through the
// open file. Prints "files N bytes B threads T seconds S", S being the writing alone.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/write_all.h"

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "write_limit: %s\n", what.c_str());
  std::exit(1);
}

struct Span {
  const char* data;
  size_t size;
};

struct File {
  std::string name;  // within its folder
  std::vector<Span> data;
  struct timespec mtime;
};

struct Folder {
  std::string path;  // below the output folder
  std::vector<File> files;
};

struct Listing {
  std::vector<Folder> folders;
  uint64_t files = 0;
  uint64_t bytes = 0;
  // Data libarchive handed over in its own buffer (a block across a read boundary) is kept here.
  std::deque<std::string> copies;
};

// The tar's regular files by folder, in the order folders first appear; their bytes point into
// the mapping wherever libarchive hands them over in place.
void ListTar(const char* base, size_t size, Listing& out) {
  archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, base, size) != ARCHIVE_OK)
    Die(std::string("cannot read the tar: ") + archive_error_string(a));
  std::map<std::string, size_t> folderIndex;
  archive_entry* entry = nullptr;
  int r;
  while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const std::string path = archive_entry_pathname(entry);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    auto [it, added] = folderIndex.emplace(folder, out.folders.size());
    if (added) out.folders.push_back({folder, {}});
    File file;
    file.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    file.mtime = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    while ((r = archive_read_data_block(a, &block, &length, &offset)) == ARCHIVE_OK) {
      const char* p = static_cast<const char*>(block);
      if (p < base || p + length > base + size) {
        out.copies.emplace_back(p, length);
        p = out.copies.back().data();
      }
      if (!file.data.empty() && file.data.back().data + file.data.back().size == p) {
        file.data.back().size += length;
      } else if (length > 0) {
        file.data.push_back({p, length});
      }
      out.bytes += length;
    }
    if (r != ARCHIVE_EOF) Die(std::string("damaged tar: ") + archive_error_string(a));
    out.folders[it->second].files.push_back(std::move(file));
    ++out.files;
  }
  if (r != ARCHIVE_EOF) Die(std::string("damaged tar: ") + archive_error_string(a));
  archive_read_free(a);
}

// Opens (making it first where needed) the folder `path` below `root`, never following a link.
int OpenFolderChain(int root, const std::string& path) {
  int fd = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  size_t at = 0;
  while (fd >= 0 && at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    if (::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) Die("cannot make " + path);
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) Die("cannot open " + path);
  return fd;
}

void WriteFolder(int root, const Folder& folder) {
  const int dir = OpenFolderChain(root, folder.path);
  for (const File& file : folder.files) {
    const int fd = ::openat(dir, file.name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) Die("cannot create " + folder.path + "/" + file.name + ": " + std::strerror(errno));
    for (const Span& span : file.data)
      if (!platform::WriteAll(fd, span.data, span.size))
        Die("cannot write " + folder.path + "/" + file.name + ": " + std::strerror(errno));
    const struct timespec times[2] = {file.mtime, file.mtime};
    if (::futimens(fd, times) != 0 || ::close(fd) != 0)
      Die("cannot finish " + folder.path + "/" + file.name + ": " + std::strerror(errno));
  }
  ::close(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s TAR OUTPUT_DIR THREADS\n", argv[0]);
    return 2;
  }
  const int threads = std::atoi(argv[3]);
  if (threads < 1 || threads > 256) Die("THREADS wants a number from 1 to 256");

  const int tarFd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (tarFd < 0 || ::fstat(tarFd, &st) != 0 || st.st_size == 0)
    Die(std::string("cannot open ") + argv[1]);
  const size_t size = static_cast<size_t>(st.st_size);
  // MAP_POPULATE: every page is in memory before the clock starts.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, tarFd, 0);
  if (map == MAP_FAILED) Die(std::string("cannot map ") + argv[1]);
  ::close(tarFd);
  Listing listing;
  ListTar(static_cast<const char*>(map), size, listing);

  if (::mkdir(argv[2], 0777) != 0 && errno != EEXIST) Die(std::string("cannot make ") + argv[2]);
  const int root = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) Die(std::string("cannot open ") + argv[2]);

  const auto start = std::chrono::steady_clock::now();
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < listing.folders.size(); i = next++) WriteFolder(root, listing.folders[i]);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("files %llu bytes %llu threads %d seconds %.3f\n",
              static_cast<unsigned long long>(listing.files),
              static_cast<unsigned long long>(listing.bytes), threads, seconds);
  ::close(root);
  ::munmap(map, size);
  return 0;
}
