// Many writers against one: random archives, each unpacked with one writer and with a pool of
// eight, must leave the same trees (names, bytes, times), the same counts, the same run items in
// the same order, the same callbacks and the same diagnostics. The archives mix what makes the
// hand-off hard: names that collide as file and folder, repeated and respelled paths, names that
// become one path, long names, links, devices, ".." names, sparse and empty files, entries split
// across the parts of a module, and archives cut off in the middle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <ctime>
#include <random>
#include <thread>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "archive_test_util.h"
#include "base/run_items.h"
#include "forge/forge_crypto.h"
#include "forge/key_material.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"
#include "platform/output_folder.h"

namespace {

using namespace archive_test;
using forge::TarEntry;
using forge::TarEntryType;
using forge::TarFormat;

// Few component names, so that paths meet often: as the same file, as a file and a folder, as
// names the sanitising makes alike ("q?" and "q*"), as one path spelled twice ("a//b", "./a").
const char* const kParts[] = {"a", "b", "c.txt", "a~2", "q?", "q*", "d"};

struct Generator {
  std::mt19937 rng;
  explicit Generator(uint32_t seed) : rng(seed) {}

  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

  std::string Name() {
    std::string name;
    const uint32_t depth = 1 + Below(3);
    for (uint32_t i = 0; i < depth; ++i) {
      if (i > 0) name += OneIn(8) ? "//" : (OneIn(10) ? "\\" : "/");
      if (OneIn(30)) {
        name += "..";
      } else if (OneIn(40)) {
        name += std::string(200 + Below(120), 'L');  // past the 255 bytes a name may have
      } else {
        name += kParts[Below(sizeof kParts / sizeof kParts[0])];
      }
    }
    if (OneIn(15)) name = "./" + name;
    if (OneIn(25)) name = "/" + name;
    return name;
  }

  TarEntry Entry(TarFormat format) {
    const std::string name = Name();
    const uint32_t kind = Below(100);
    TarEntry e;
    if (kind < 6) {
      e = TarEntry::Folder(name);
    } else if (kind < 10) {
      e = TarEntry::Node(TarEntryType::Symlink, name, "../../outside");
    } else if (kind < 12) {
      e = TarEntry::Node(TarEntryType::HardLink, name, "a");
    } else if (kind < 14) {
      e = TarEntry::Node(OneIn(2) ? TarEntryType::CharDevice : TarEntryType::Fifo, name);
    } else if (kind < 22) {
      e = TarEntry::File(name, "");
    } else if (kind < 23) {
      // Larger than a writer's piece, so it streams through its writer in several.
      e = TarEntry::Generated(name, (1 << 20) + Below(64 << 10), Below(1000));
    } else if (kind < 30 && format == TarFormat::Pax) {
      // Sparse: data at two places; now and then holes beyond what the data allows.
      const bool cut = OneIn(4);
      const int64_t size = cut ? (1 << 20) + (64 << 10) : (256 << 10);
      std::string data(static_cast<size_t>(size), '\0');
      data.replace(0, 256, std::string(256, 'h'));
      data.replace(static_cast<size_t>(size) - 1024, 256, std::string(256, 'w'));
      e = TarEntry::File(name, data);
      e.sparseData = {{0, 256}, {size - 1024, 256}};
    } else {
      e = TarEntry::File(name, forge::PatternBytes(Below(1000), 0, Below(5000)));
    }
    if (!OneIn(5)) e.mtime = 1500000000 + Below(100000000);
    if (OneIn(2)) e.atime = 1400000000 + Below(100000000);
    return e;
  }

  // The parts of one module: each a whole archive; a part may begin with the last entry of the
  // part before (an entry cut across two parts), and the last part may be cut off.
  std::vector<std::string> Parts(std::string* description) {
    const TarFormat format =
        OneIn(3) ? TarFormat::GnuTar : (OneIn(2) ? TarFormat::Ustar : TarFormat::Pax);
    const uint32_t parts = 1 + Below(3);
    std::vector<std::string> out;
    std::string last;
    std::ostringstream said;
    for (uint32_t p = 0; p < parts; ++p) {
      std::vector<TarEntry> entries;
      if (!last.empty() && OneIn(2)) {
        entries.push_back(TarEntry::File(last, forge::PatternBytes(p, 0, Below(3000))));
      }
      const uint32_t count = Below(20);
      for (uint32_t i = 0; i < count; ++i) entries.push_back(Entry(format));
      for (const TarEntry& e : entries) {
        said << " [" << p << "] " << static_cast<int>(e.type) << " " << e.name.substr(0, 40);
        if (e.type == TarEntryType::File) last = e.name;
      }
      std::string bytes;
      forge::WriteTarToMemory(format, entries, bytes);
      if (p + 1 == parts && OneIn(6) && bytes.size() > 1024) {
        bytes.resize(512 + Below(static_cast<uint32_t>(bytes.size() - 1024)));
      }
      out.push_back(std::move(bytes));
    }
    *description = said.str();
    return out;
  }
};

// What one unpacking leaves and says.
struct Result {
  forge::TreeSnapshot tree;
  std::map<std::string, int64_t> accessed;  // by path: access time, seconds and nanoseconds
  std::vector<uint64_t> counts;             // per part
  std::vector<std::string> items;
  std::vector<std::string> callbacks;
  std::string printed;
};

// Access times before anything reads the files (reading may move them).
std::map<std::string, int64_t> AccessTimes(const fs::path& root) {
  std::map<std::string, int64_t> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out[it->path().lexically_relative(root).string()] =
        int64_t{st.st_atim.tv_sec} * 1000000000 + st.st_atim.tv_nsec;
  }
  return out;
}

// Opens part `index` (stored at `tar`) on the extractor: as a file by default.
using Opener = std::function<bool(ArchiveExtractor& extractor, size_t index, const fs::path& tar)>;

// The parts unpacked in order into `out`, as a module's parts are: the backup handler's
// extractor (entries continued across parts, quiet) or a fresh one per part (a NEXT tar part,
// its errors printed).
Result Unpack(const std::vector<fs::path>& parts, bool asModule, unsigned writers,
              const fs::path& work, const Opener& open = Opener()) {
  const fs::path out = work / "out";
  fs::create_directories(out);
  Result r;
  RunItems items(P(out));
  {
    const platform::OutputFolderRegistration confined(out);
    ArchiveExtractor module = ArchiveExtractor::ForBackupHandler();
    module.writers = writers;
    module.items = &items;
    module.BeginModule();
    testing::internal::CaptureStdout();
    for (size_t p = 0; p < parts.size(); ++p) {
      const fs::path& tar = parts[p];
      ArchiveExtractor fresh;
      fresh.writers = writers;
      fresh.items = &items;
      ArchiveExtractor& extractor = asModule ? module : fresh;
      extractor.source = P(tar);
      uint64_t n = 0;
      if (open ? open(extractor, p, tar) : extractor.OpenFile(P(tar))) {
        n = extractor.ExtractEntries(P(out), {}, [&r](const FPath& path, bool written) {
          r.callbacks.push_back(path.ToAnsi() + (written ? " +" : " -"));
        });
      }
      extractor.CloseArchive();
      r.counts.push_back(n);
    }
    r.printed = testing::internal::GetCapturedStdout();
  }
  // One difference is known: in an archive cut off inside an entry whose file could not be
  // made, one writer skips the entry's data while many read it (the open is settled later), so
  // libarchive's text on the next header names other byte counts. The line itself stays.
  static const std::regex counts("needed [0-9]+ bytes, only [0-9]+ available");
  r.printed = std::regex_replace(r.printed, counts, "needed N bytes, only M available");
  for (const RunItem& item : items.Items()) {
    r.items.push_back(std::to_string(static_cast<int>(item.kind)) + " " + item.path.ToAnsi() +
                      " | " + item.moduleFile.ToAnsi() + " | " + item.entry + " | " + item.reason);
  }
  // A file without times of its own, and every folder, bears the time of writing: alike for
  // the two runs only as "written now".
  const int64_t now = static_cast<int64_t>(std::time(nullptr)) - 60;
  r.accessed = AccessTimes(out);
  for (auto& [path, time] : r.accessed) {
    if (time / 1000000000 >= now) time = -1;
  }
  r.tree = forge::SnapshotTree(out);
  for (auto& [path, entry] : r.tree) {
    if (entry.mtimeSec >= now) entry.mtimeSec = entry.mtimeNsec = -1;
  }
  fs::remove_all(out);
  return r;
}

TEST(ParallelWriters, ManyWritersLeaveWhatOneWriterLeaves) {
  forge::TempDir tmp;
  uint64_t files = 0;
  uint64_t items = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    Generator gen(seed);
    std::string description;
    const fs::path folder = tmp / std::to_string(seed);
    fs::create_directories(folder);
    std::vector<fs::path> parts;
    for (const std::string& bytes : gen.Parts(&description)) {
      parts.push_back(folder / ("part" + std::to_string(parts.size()) + ".tar"));
      WriteAll(parts.back(), bytes);
    }
    const bool asModule = seed % 2 == 0;
    const Result one = Unpack(parts, asModule, 1, folder);
    const Result many = Unpack(parts, asModule, 8, folder);
    SCOPED_TRACE("seed " + std::to_string(seed) + (asModule ? " as a module:" : " as tar parts:") +
                 description);
    EXPECT_EQ(forge::DescribeChanges(one.tree, many.tree), "");
    EXPECT_EQ(one.accessed, many.accessed);
    EXPECT_EQ(one.counts, many.counts);
    EXPECT_EQ(one.items, many.items);
    EXPECT_EQ(one.callbacks, many.callbacks);
    EXPECT_EQ(one.printed, many.printed);
    for (uint64_t n : one.counts) files += n;
    items += one.items.size();
    if (testing::Test::HasFailure()) break;
  }
  // The archives did reach the disk and did meet the rules, or the comparison showed nothing.
  EXPECT_GT(files, 600u);
  EXPECT_GT(items, 200u);
}

// The same archives encrypted as module files (AES-256-CTR, AES-256-GCM with a 12- and a
// 16-byte IV) and read where they lie by eight writers, each decrypting the plain entries it
// writes at their offsets, against the plaintext unpacked by one writer: the cut archives, the
// sparse entries (whose pax form stores a map before the data) and entries of every size.
TEST(ParallelWriters, WritersReadingTheModuleFileLeaveWhatOneWriterLeaves) {
  forge::TempDir tmp;
  forge::KeyMaterialRng keys(41);
  const std::thread::id reader = std::this_thread::get_id();
  std::atomic<uint64_t> toldByWriters{0};
  uint64_t files = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    Generator gen(seed);
    std::string description;
    const fs::path folder = tmp / std::to_string(seed);
    fs::create_directories(folder);
    const bool gcm = seed % 3 != 0;
    const CipherId cipher = gcm ? CipherId::Aes256Gcm : CipherId::Aes256Ctr;
    const std::string key = keys.Bytes(32), iv = keys.Bytes(seed % 3 == 1 ? 12 : 16);
    std::vector<fs::path> parts, stored;
    std::vector<uint64_t> sizes;
    for (const std::string& bytes : gen.Parts(&description)) {
      parts.push_back(folder / ("part" + std::to_string(parts.size()) + ".tar"));
      WriteAll(parts.back(), bytes);
      stored.push_back(folder / ("stored" + std::to_string(stored.size())));
      ASSERT_TRUE(forge::WriteEncryptedFile(gcm ? forge::FileCipher::Gcm : forge::FileCipher::Ctr,
                                            key, iv, bytes, stored.back()));
      sizes.push_back(bytes.size());
    }
    std::vector<std::atomic<uint64_t>> told(parts.size());
    const Opener ranged = [&](ArchiveExtractor& extractor, size_t index, const fs::path&) {
      ArchiveExtractor::RangedFile file{cipher, key, iv, P(stored[index]), {}};
      file.bytesRead = [&, index](uint64_t bytes) {
        told[index] += bytes;
        if (std::this_thread::get_id() != reader) toldByWriters += bytes;
      };
      return extractor.OpenRanged(file);
    };
    const bool asModule = seed % 2 == 0;
    const Result one = Unpack(parts, asModule, 1, folder);
    const Result many = Unpack(parts, asModule, 8, folder, ranged);
    SCOPED_TRACE("seed " + std::to_string(seed) + (asModule ? " as a module:" : " as tar parts:") +
                 description);
    EXPECT_EQ(forge::DescribeChanges(one.tree, many.tree), "");
    EXPECT_EQ(one.accessed, many.accessed);
    EXPECT_EQ(one.counts, many.counts);
    EXPECT_EQ(one.items, many.items);
    EXPECT_EQ(one.callbacks, many.callbacks);
    EXPECT_EQ(one.printed, many.printed);
    // The progress hears of no byte twice.
    for (size_t i = 0; i < parts.size(); ++i) EXPECT_LE(told[i].load(), sizes[i]) << "part " << i;
    for (uint64_t n : one.counts) files += n;
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_GT(files, 600u);
  // The writers did read entries where they lie, or only the reader's path was compared.
  EXPECT_GT(toldByWriters.load(), uint64_t{10} << 20);
}

}  // namespace
