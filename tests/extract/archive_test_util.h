// Helpers of the archive extractor tests: writing archives with the forge and looking at what
// landed on disk.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/fpath.h"
#include "extract/archive_extractor.h"
#include "forge/tar_writer.h"
#include "platform/ring_pipe.h"

namespace archive_test {

namespace fs = std::filesystem;

inline FPath P(const fs::path& p) { return FPath::FromAnsi(p.string()); }

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// Everything below root that is not a folder, by relative path, with "->" and the target for a
// symbolic link and the contents for a regular file. Links are not followed.
inline std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(root);
    if (it->is_symlink(ec)) {
      out[rel.string()] = "->" + fs::read_symlink(it->path(), ec).string();
    } else if (it->is_regular_file(ec)) {
      out[rel.string()] = ReadAll(it->path());
    } else if (!it->is_directory(ec)) {
      out[rel.string()] = "<special>";
    }
  }
  return out;
}

inline time_t ModifiedTime(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

inline time_t AccessTime(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? st.st_atim.tv_sec : -1;
}

// Writes the archive to `tar` and extracts it with `extractor`.
inline uint64_t ExtractViaFile(ArchiveExtractor& extractor, const fs::path& tar,
                               forge::TarFormat format, const std::vector<forge::TarEntry>& entries,
                               const fs::path& out,
                               ArchiveExtractor::ResultCallback callback = {}) {
  EXPECT_TRUE(forge::WriteTarFile(tar, format, entries));
  if (!extractor.OpenFile(P(tar))) return 0;
  return extractor.ExtractEntries(P(out), {}, std::move(callback));
}

// Writes an archive (or any bytes) into a sink; false when a write into it failed.
using Producer = std::function<bool(const forge::TarSink&)>;

inline Producer TarProducer(forge::TarFormat format, std::vector<forge::TarEntry> entries) {
  return [format, entries = std::move(entries)](const forge::TarSink& sink) {
    return forge::WriteTar(format, entries, sink);
  };
}

// Streams the producer's bytes into a pipe from a second thread while `extractor` reads them as
// module `module`. `writerStopped` tells whether a write failed because the reader closed its end.
inline uint64_t ExtractViaPipe(ArchiveExtractor& extractor, const Producer& producer,
                               const std::string& module, const fs::path& out,
                               size_t capacity = 1 << 20, bool* writerStopped = nullptr) {
  platform::RingPipe pipe(capacity);
  bool stopped = false;
  std::thread writer([&] {
    stopped = !producer([&pipe](const char* data, size_t count) {
      return pipe.Write(data, count) == static_cast<int64_t>(count);
    });
    pipe.CloseWrite();
  });
  uint64_t n = extractor.ExtractFromPipe(pipe, module, P(out));
  writer.join();
  EXPECT_FALSE(pipe.ReadOpen()) << "the reader closes its end";
  if (writerStopped) *writerStopped = stopped;
  return n;
}

}  // namespace archive_test
