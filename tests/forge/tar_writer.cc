/*
 * Builds tar archives through libarchive and pushes the bytes into a callback as they come, so an
 * archive need not fit in memory. WriteTarFile and WriteTarToMemory are thin wrappers that give
 * WriteTar a sink; WriteTar sets up the archive, then writes each entry's header followed by its
 * contents, and stops at the first failure. Large contents come from FillPattern, a function of
 * seed and position, which lets FileHoldsPattern check a file without keeping a copy of what it
 * should hold.
 */
#include "forge/tar_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace forge {

namespace {

// archive_write_free also closes an archive that is still open, so leaving WriteTar early may
// still call the sink; it must stay valid until WriteTar returns.
struct ArchiveWriteFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

// libarchive reads the return value as the number of bytes taken and a negative one as an error,
// so a sink that returns false turns into a failed write or close.
la_ssize_t ToSink(struct archive*, void* client, const void* buffer, size_t length) {
  const TarSink& sink = *static_cast<const TarSink*>(client);
  return sink(static_cast<const char*>(buffer), length) ? static_cast<la_ssize_t>(length) : -1;
}

int SetFormat(struct archive* a, TarFormat format) {
  switch (format) {
    case TarFormat::Ustar:
      return archive_write_set_format_ustar(a);
    case TarFormat::Pax:
      return archive_write_set_format_pax(a);
    case TarFormat::GnuTar:
      return archive_write_set_format_gnutar(a);
  }
  return ARCHIVE_FATAL;
}

// The byte count written must match the size WriteEntry put in the header, so both choose by
// patternSize: 0 means data, anything else the pattern. A patternSize of 150000 goes out in pieces
// of 65536, 65536 and 18928 bytes.
bool WriteContents(struct archive* a, const TarEntry& e) {
  if (e.patternSize == 0) {
    return e.data.empty() || archive_write_data(a, e.data.data(), e.data.size()) ==
                                 static_cast<la_ssize_t>(e.data.size());
  }
  std::vector<char> buffer(1 << 16);
  for (uint64_t done = 0; done < e.patternSize;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), e.patternSize - done));
    FillPattern(e.patternSeed, done, buffer.data(), n);
    if (archive_write_data(a, buffer.data(), n) != static_cast<la_ssize_t>(n)) return false;
    done += n;
  }
  return true;
}

bool WriteEntry(struct archive* a, const TarEntry& e) {
  std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
  struct archive_entry* ae = entry.get();
  archive_entry_copy_pathname(ae, e.name.c_str());
  archive_entry_set_perm(ae, e.type == TarEntryType::Directory ? 0755 : 0644);
  switch (e.type) {
    case TarEntryType::File:
      archive_entry_set_filetype(ae, AE_IFREG);
      archive_entry_set_size(
          ae, static_cast<la_int64_t>(e.patternSize ? e.patternSize : e.data.size()));
      for (const auto& [offset, length] : e.sparseData)
        archive_entry_sparse_add_entry(ae, offset, length);
      break;
    case TarEntryType::Directory:
      archive_entry_set_filetype(ae, AE_IFDIR);
      break;
    case TarEntryType::Symlink:
      archive_entry_set_filetype(ae, AE_IFLNK);
      archive_entry_copy_symlink(ae, e.linkTarget.c_str());
      break;
    case TarEntryType::HardLink:
      archive_entry_set_filetype(ae, AE_IFREG);
      archive_entry_copy_hardlink(ae, e.linkTarget.c_str());
      // A hard link carries no contents of its own; they come from the entry it names.
      archive_entry_set_size(ae, 0);
      break;
    case TarEntryType::CharDevice:
      archive_entry_set_filetype(ae, AE_IFCHR);
      archive_entry_set_rdev(ae, 0x0103);
      break;
    case TarEntryType::Fifo:
      archive_entry_set_filetype(ae, AE_IFIFO);
      break;
  }
  if (e.mtime) archive_entry_set_mtime(ae, static_cast<time_t>(*e.mtime), 0);
  if (e.atime) archive_entry_set_atime(ae, static_cast<time_t>(*e.atime), 0);
  if (e.ctime) archive_entry_set_ctime(ae, static_cast<time_t>(*e.ctime), 0);
  if (e.birthtime) archive_entry_set_birthtime(ae, static_cast<time_t>(*e.birthtime), 0);
  // ARCHIVE_WARN still counts as written; only the lower codes, ARCHIVE_FAILED and ARCHIVE_FATAL,
  // end the archive.
  if (archive_write_header(a, ae) < ARCHIVE_WARN) return false;
  return e.type != TarEntryType::File || WriteContents(a, e);
}

}  // namespace

TarEntry TarEntry::File(std::string name, std::string data) {
  TarEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}

TarEntry TarEntry::Generated(std::string name, uint64_t size, uint32_t seed) {
  TarEntry e;
  e.name = std::move(name);
  e.patternSize = size;
  e.patternSeed = seed;
  return e;
}

TarEntry TarEntry::Folder(std::string name) {
  TarEntry e;
  e.type = TarEntryType::Directory;
  e.name = std::move(name);
  return e;
}

TarEntry TarEntry::Node(TarEntryType type, std::string name, std::string target) {
  TarEntry e;
  e.type = type;
  e.name = std::move(name);
  e.linkTarget = std::move(target);
  return e;
}

// Only offset + i enters the mix, so contents can be made in pieces of any size: the byte at i = 0
// with offset 65536 is the one at i = 65536 with offset 0.
void FillPattern(uint32_t seed, uint64_t offset, char* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // A mix of the position, so that shifted or repeated runs never match by accident.
    uint64_t x = (offset + i) * 0x9E3779B97F4A7C15ull + seed;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    out[i] = static_cast<char>(x >> 24);
  }
}

std::string PatternBytes(uint32_t seed, uint64_t offset, size_t count) {
  std::string s(count, '\0');
  FillPattern(seed, offset, s.data(), count);
  return s;
}

bool FileHoldsPattern(const std::filesystem::path& path, uint32_t seed, uint64_t size) {
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  std::vector<char> got(1 << 16), want(1 << 16);
  uint64_t offset = 0;
  while (true) {
    size_t n = std::fread(got.data(), 1, got.size(), f.get());
    if (n == 0) break;
    // Stops at once on a file that is too long; one that is too short matches so far and is caught
    // by the final comparison of offset and size.
    if (offset + n > size) return false;
    FillPattern(seed, offset, want.data(), n);
    if (!std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(n), want.begin()))
      return false;
    offset += n;
  }
  return offset == size;
}

bool WriteTar(TarFormat format, const std::vector<TarEntry>& entries, const TarSink& sink,
              const std::string& filter) {
  std::unique_ptr<struct archive, ArchiveWriteFree> a(archive_write_new());
  if (!a || SetFormat(a.get(), format) != ARCHIVE_OK) return false;
  if (!filter.empty()) {
    if (archive_write_add_filter_by_name(a.get(), filter.c_str()) != ARCHIVE_OK) return false;
    // As bsdtar does: no zero padding after a compressed stream (zstd readers reject it).
    archive_write_set_bytes_in_last_block(a.get(), 1);
  }
  if (archive_write_open2(a.get(), const_cast<TarSink*>(&sink), nullptr, ToSink, nullptr,
                          nullptr) != ARCHIVE_OK) {
    return false;
  }
  for (const TarEntry& e : entries) {
    if (!WriteEntry(a.get(), e)) return false;
  }
  // Closing writes the end of the archive and flushes the filter, so the sink can still fail here.
  return archive_write_close(a.get()) == ARCHIVE_OK;
}

bool WriteTarFile(const std::filesystem::path& path, TarFormat format,
                  const std::vector<TarEntry>& entries) {
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  bool ok = WriteTar(format, entries, [&f](const char* data, size_t count) {
    return std::fwrite(data, 1, count, f.get()) == count;
  });
  // release() keeps the deleter from closing the file twice. fclose comes first so that it runs
  // even when ok is false, and its result counts because buffered bytes may fail only at this
  // point.
  return std::fclose(f.release()) == 0 && ok;
}

bool WriteTarToMemory(TarFormat format, const std::vector<TarEntry>& entries, std::string& out) {
  out.clear();
  return WriteTar(format, entries, [&out](const char* data, size_t count) {
    out.append(data, count);
    return true;
  });
}

}  // namespace forge
