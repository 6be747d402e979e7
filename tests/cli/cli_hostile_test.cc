// Hostile backups against the real vantorix-cli process: each row is a backup crafted to make the
// tool break a promise, run with fake decompressors on PATH (and in the backup folder, started
// there with PATH ending in ':'), from a read-only backup folder with a decoy beside the output.
// Every row must leave the backup and the decoy as they were, start no program, and stay within
// 256 MiB of peak memory and 10 s (measured by /usr/bin/time, not timed for speed: a process
// forked straight from this large test process would carry its peak along).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "forge/classic_backup.h"
#include "forge/descriptor_writer.h"
#include "forge/next_backup.h"
#include "forge/tar_writer.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using forge::TarEntry;
using forge::TarFormat;

const std::string kModule = "com.example.app";
const std::string kPassword = "Passw0rd";
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine, and the unoptimised build it comes with runs
// the walks over lists and descriptors at their bounds a dozen times slower: the bounds of the
// shipped build, scaled.
constexpr long kSanitizerFactor = 4;
constexpr long kSanitizerSlowdown = 10;
#else
constexpr long kSanitizerFactor = 1;
constexpr long kSanitizerSlowdown = 1;
#endif
constexpr long kMaxResidentKiB = 256 * 1024 * kSanitizerFactor;
constexpr auto kMaxTime = std::chrono::seconds(10 * kSanitizerSlowdown);

struct Measured {
  int exitCode = -1;
  int signal = 0;
  long peakKiB = 0;
  std::chrono::milliseconds took{0};
  std::string out, err;
};

// The CLI as a process of its own in `cwd`, with its peak memory and time.
Measured RunMeasured(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                const fs::path& cwd) {
  forge::TempDir io;
  const fs::path times = io / "time";
  std::vector<std::string> argvText{"/usr/bin/time", "-f", "%M", "-o", times.string(),
                                    VANTORIX_CLI_PATH};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<std::string> envText;
  for (std::string& e : clitest::ChildEnvironment(extraEnv))
    if (e.rfind("PATH=", 0) != 0) envText.push_back(std::move(e));
  for (const std::string& e : extraEnv)
    if (e.rfind("PATH=", 0) == 0) envText.push_back(e);
  std::vector<char*> argv = clitest::Pointers(argvText);
  std::vector<char*> envp = clitest::Pointers(envText);
  const fs::path out = io / "stdout", err = io / "stderr";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) clitest::ExecDetached(cwd.c_str(), out.c_str(), err.c_str(), argv, envp);
  Measured run;
  int status = 0;
  const auto deadline = start + std::chrono::seconds(120);
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // GNU time writes "%M" (peak resident KiB) as the last line of its file.
  const std::string measured = clitest::ReadWholeFile(times);
  const size_t line = measured.find_last_of('\n', measured.size() >= 2 ? measured.size() - 2 : 0);
  run.peakKiB = std::atol(measured.c_str() + (line == std::string::npos ? 0 : line + 1));
  if (run.peakKiB <= 0) run.peakKiB = kMaxResidentKiB;  // no measure is a failure
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = clitest::ReadWholeFile(out);
  run.err = clitest::ReadWholeFile(err);
  return run;
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Uuencode(const std::string& data) {
  const auto c = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : 32 + v); };
  std::string out = "begin 644 data\n";
  for (size_t i = 0; i < data.size(); i += 45) {
    const size_t n = std::min<size_t>(45, data.size() - i);
    out.push_back(c(static_cast<unsigned>(n)));
    for (size_t j = 0; j < n; j += 3) {
      unsigned b[3] = {0, 0, 0};
      for (size_t k = 0; k < 3 && j + k < n; ++k) b[k] = static_cast<unsigned char>(data[i + j + k]);
      out.push_back(c(b[0] >> 2));
      out.push_back(c(((b[0] & 3) << 4) | (b[1] >> 4)));
      out.push_back(c(((b[1] & 15) << 2) | (b[2] >> 6)));
      out.push_back(c(b[2] & 63));
    }
    out.push_back('\n');
  }
  return out + "`\nend\n";
}

std::string Compressed(const std::vector<TarEntry>& entries, const std::string& filter) {
  std::string out;
  forge::WriteTar(
      TarFormat::Ustar, entries,
      [&](const char* data, size_t n) {
        out.append(data, n);
        return true;
      },
      filter);
  return out;
}

// A 12-byte tar number field in base 256, for values beyond 11 octal digits.
void Base256(char* field, uint64_t value) {
  std::memset(field, 0, 12);
  field[0] = static_cast<char>(0x80);
  for (int i = 11; i >= 4; --i, value >>= 8) field[i] = static_cast<char>(value & 0xFF);
}

// An old-GNU sparse entry ('S') of 1 TiB apparent size whose only data is its last 512 bytes.
std::string TerabyteSparseTar() {
  std::string h(512, '\0');
  std::memcpy(&h[0], "huge.bin", 8);
  std::memcpy(&h[100], "0000644", 7);
  std::memcpy(&h[108], "0000000", 7);
  std::memcpy(&h[116], "0000000", 7);
  std::memcpy(&h[124], "00000001000", 11);  // stored data: 512 bytes
  std::memcpy(&h[136], "14000000000", 11);
  h[156] = 'S';
  std::memcpy(&h[257], "ustar  ", 8);
  const uint64_t size = uint64_t{1} << 40;
  Base256(&h[386], size - 512);              // sparse[0].offset
  std::memcpy(&h[398], "00000001000", 11);  // sparse[0].numbytes
  Base256(&h[483], size);                    // realsize
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (char ch : h) sum += static_cast<unsigned char>(ch);
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  std::memcpy(&h[148], checksum, 7);
  return h + std::string(512, 'd') + std::string(1024, '\0');
}

// A classic backup whose one module decrypts to these bytes.
void WriteClassic(const fs::path& backup, const std::string& plaintext) {
  forge::ClassicBackup b;
  b.keys.password = kPassword;
  b.keys.keyCase = forge::ClassicKeyCase::B;
  b.modules.push_back({kModule, forge::ClassicLayout::Tar, {{"", forge::ClassicPayload::Raw(plaintext)}}});
  forge::WriteClassicBackup(backup, b);
}

struct Arena {
  forge::TempDir root;
  const fs::path backup = root / "backup";
  const fs::path out = root / "parent" / "out";
  const fs::path decoy = root / "parent" / "decoy";
  const fs::path fakebin = root / "fakebin";
  const fs::path marker = root / "program-ran";
  fs::path backupUsed = backup;  // the backup folder of the row, when it lies elsewhere
  fs::path outUsed = out;        // the output folder of the row, when it lies elsewhere

  Arena() {
    fs::create_directories(out);
    WriteAll(decoy / "keep.txt", "decoy");
    for (const char* program : {"lrzip", "lzop", "grzip", "lrunzip"}) {
      WriteAll(fakebin / program, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat\n");
      fs::permissions(fakebin / program, fs::perms::owner_all);
    }
  }
  // The fake programs also in the backup folder, which the run starts in.
  void ShipPrograms() {
    for (const char* program : {"lrzip", "lzop", "grzip"}) {
      fs::copy_file(fakebin / program, backup / program);
      fs::permissions(backup / program, fs::perms::owner_all);
    }
  }
  std::vector<std::string> Env() const {
    return {"VANTORIX_PASSWORD=" + kPassword, "PATH=" + fakebin.string() + ":/usr/bin:/bin:"};
  }
};

void MakeReadOnly(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::all & ~fs::perms::owner_write & ~fs::perms::group_write &
                                      ~fs::perms::others_write,
                      fs::perm_options::replace, ec);
  }
}

struct Row {
  const char* what;
  std::function<void(Arena&)> write;
  std::function<std::vector<std::string>(const Arena&)> args;
  int exitCode;
  // A text the run's standard output (or error) must hold, and the files it leaves in the
  // output folder (paths and sizes).
  std::string said;
  std::map<std::string, uint64_t> files;
};

std::vector<std::string> Extract(const Arena& a) {
  return {"extract", a.backupUsed.string(), kModule, a.outUsed.string()};
}

// The NEXT module kModule with these files (name, path, contents).
forge::NextModule ModuleWith(const std::vector<std::array<std::string, 3>>& files) {
  forge::NextModule module;
  module.moduleName = kModule;
  for (const auto& [name, path, data] : files) {
    module.files.push_back({});
    module.files.back().fileName = name;
    module.files.back().path = path;
    module.files.back().data = data;
  }
  return module;
}

// A NEXT backup of that one module.
forge::WrittenNextBackup WriteNext(const fs::path& backup,
                                   const std::vector<std::array<std::string, 3>>& files) {
  forge::NextBackupPlan plan;
  plan.modules.push_back(ModuleWith(files));
  return forge::WriteNextBackup(backup, plan);
}

void WriteClassicTar(const fs::path& backup, const std::vector<TarEntry>& entries) {
  std::string tar;
  forge::WriteTarToMemory(TarFormat::Ustar, entries, tar);
  WriteClassic(backup, tar);
}
std::vector<std::string> List(const Arena& a) { return {"list", a.backup.string()}; }
std::vector<std::string> Info(const Arena& a) { return {"info", a.backup.string()}; }

// Filler just short of the 64 MiB descriptor bound, in pieces of `piece` bytes.
std::string Filler(const std::string& piece, size_t room) {
  std::string out;
  out.reserve(room);
  while (out.size() + piece.size() <= room) out += piece;
  return out;
}
constexpr size_t kDescriptorRoom = (size_t{64} << 20) - 4096;

// The backup's descriptor with `inserted` put in at the place `where` finds, then grown to the
// bound by copies of `piece` put in at the place `where` finds then.
void GrowDescriptor(const fs::path& file, const std::function<size_t(const std::string&)>& where,
                    const std::string& inserted, const std::string& piece) {
  std::string text = clitest::ReadWholeFile(file);
  ASSERT_NE(where(text), std::string::npos) << text;
  text.insert(where(text), inserted);
  text.insert(where(text), Filler(piece, kDescriptorRoom - text.size()));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  WriteAll(file, text);
}

// Descriptor records of `room` bytes at most, one for each module com.gone.mNNNNNNN as `record`
// writes it: none of them has data in the backup.
std::string ModuleRecords(size_t room, const std::function<std::string(const std::string&)>& record) {
  std::string out;
  out.reserve(room);
  char name[32];
  for (unsigned i = 0;; ++i) {
    std::snprintf(name, sizeof name, "com.gone.m%07u", i);
    const std::string one = record(name);
    if (out.size() + one.size() > room) return out;
    out += one;
  }
}

// A NEXT backup whose encrypted list is just under its bound: elements as phones write them (a
// stat record of every field), less the path, so passed over without a word; the last one names
// the module's file. `closed` false leaves out the list's ']'.
void WriteListNearItsBound(Arena& a, bool closed) {
  forge::NextBackupPlan plan;
  forge::NextModule module = ModuleWith({{"f1", "a.txt", "plain"}});
  const std::string last = std::string("{\"fileName\": \"f1\", \"information\": {\"path\": "
                                       "\"a.txt\"}}") +
                           (closed ? "]" : "");
  std::string stat;
  for (const char* field : {"st_dev", "st_ino", "st_mode", "st_nlink", "st_uid", "st_gid",
                            "st_rdev", "st_size", "st_blksize", "st_blocks"}) {
    stat += std::string("\"") + field + "\": 1234567, ";
  }
  for (const char* time : {"st_atim", "st_mtim", "st_ctim"}) {
    stat += std::string("\"") + time + "\": {\"tv_sec\": 1700000000, \"tv_nsec\": 123456789}, ";
  }
  module.manageJsonText =
      "[" +
      Filler("{\"fileName\": \"f1\", \"hash\": \"" + std::string(64, 'a') +
                 "\", \"information\": {" + stat +
                 "\"mode\": 33188}, \"isBigFile\": false, \"isLongPath\": false, "
                 "\"isUserTar\": false},\n",
             (size_t{256} << 20) - 4096) +
      last;
  plan.modules.push_back(module);
  forge::WriteNextBackup(a.backup, plan);
}

TEST(CliHostile, EachCrackedPromiseHoldsNow) {
  const std::string MM = kModule + "/" + kModule + "/";
  const std::vector<TarEntry> zeros{TarEntry::File("zeros.bin", std::string(64 << 20, '\0'))};
  const Row rows[] = {
      {"uuencoded bzip2 that would expand to 64 MiB",
       [&](Arena& a) { WriteClassic(a.backup, Uuencode(Compressed(zeros, "bzip2"))); }, Extract, 0,
       "not a tar archive(" + kModule + ")", {}},
      {"uuencoded gzip and xz inside one another",
       [&](Arena& a) {
         WriteClassic(a.backup, Uuencode(Compressed({TarEntry::File("x", Uuencode(Compressed(zeros, "xz")))}, "gzip")));
       },
       Extract, 0, "not a tar archive(" + kModule + ")", {}},
      {"uuencoded lrzip head, the programs on PATH and in the backup folder",
       [](Arena& a) {
         WriteClassic(a.backup, Uuencode(std::string("LRZI\x00\x06", 6) + std::string(4096, 'z')));
         a.ShipPrograms();
       },
       Extract, 0, "not a tar archive(" + kModule + ")", {}},
      {"uuencoded lzop head",
       [](Arena& a) {
         WriteClassic(a.backup, Uuencode(std::string("\x89LZO\x00\r\n\x1a\n\x10\x30", 11) + std::string(4096, 'z')));
         a.ShipPrograms();
       },
       Extract, 0, "not a tar archive(" + kModule + ")", {}},
      {"uuencoded grzip head",
       [](Arena& a) {
         WriteClassic(a.backup, Uuencode(std::string("GRZipII\x00\x02\x04:)", 12) + std::string(4096, 'z')));
         a.ShipPrograms();
       },
       Extract, 0, "not a tar archive(" + kModule + ")", {}},
      {"a sparse entry of 1 TiB with 512 bytes of data",
       // An entry or listed file left unwritten ends the run with problems: exit 3.
       [](Arena& a) { WriteClassic(a.backup, TerabyteSparseTar()); }, Extract, 3,
       "entry size beyond its data, cut(huge.bin)", {{MM + "huge.bin", 0}}},
      {"an info.xml over 64 MiB",
       [](Arena& a) {
         WriteClassic(a.backup, std::string(1024, '\0'));
         fs::resize_file(a.backup / "info.xml", (64 << 20) + 1);
       },
       List, 1, "file too large(", {}},
      {"a .info.json of 30000 modules without data",
       [](Arena& a) {
         std::string json = "{\"BackupFileModuleInfo\":[";
         for (int i = 0; i < 30000; ++i) {
           if (i > 0) json += ",";
           json += "{\"moduleName\":\"com.gone" + std::to_string(i) +
                   "\",\"module_type\":\"app\",\"encryptionSalt\":\"c2FsdA==\","
                   "\"encryptionIv\":\"aXY=\"}";
         }
         WriteAll(a.backup / ".info.json", json + "]}");
       },
       List, 1, "(29980 more diagnostics not shown)", {}},
      // The largest descriptors accepted: what they name is read without a tree of the whole.
      {"an info.xml just under 64 MiB, its rows naming no module",
       [](Arena& a) {
         WriteClassicTar(a.backup, {TarEntry::File("x.txt", "x")});
         GrowDescriptor(
             a.backup / "info.xml", [](const std::string& t) { return t.rfind("</info.xml>"); },
             "", "  <row table=\"BackupFileModuleInfo\"><column name=\"other\"><value "
                        "String=\"yyyyyyyyyyyyyyyyyyyyyyyy\"/></column></row>\n");
       },
       Info, 0, "module: " + kModule, {}},
      {"an info.xml of 2.5 MB whose document type gives a 1 MiB default to an attribute its rows "
       "lack",
       [](Arena& a) {
         WriteClassicTar(a.backup, {TarEntry::File("x.txt", "x")});
         const fs::path file = a.backup / "info.xml";
         std::string text = clitest::ReadWholeFile(file);
         const size_t root = text.find("<info.xml>");
         ASSERT_NE(root, std::string::npos);
         text.insert(root, "<!DOCTYPE info.xml [<!ATTLIST value String CDATA \"" +
                               std::string(1 << 20, 'v') + "\">]>\n");
         text.insert(text.rfind("</info.xml>"),
                     Filler("<row table=\"BackupFileModuleInfo\"><column name=\"name\"><value/>"
                            "</column></row>\n",
                            3 << 19));
         fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         WriteAll(file, text);
       },
       Info, 1, "配置文件解析失败！", {}},
      {"a .info.json just under 64 MiB of elements naming no module and members nobody reads",
       [](Arena& a) {
         WriteNext(a.backup, {{"f1", "a.txt", "plain"}});
         // A quarter of it a member nobody reads, the rest elements before the module's own.
         GrowDescriptor(
             a.backup / ".info.json",
             [](const std::string& t) {
               const size_t array = t.find("\"BackupFileModuleInfo\"");
               return array == std::string::npos ? array : t.find('[', array) + 1;
             },
             "{\"unread\": [" + Filler("[1, {\"k\": \"vvvvvvvv\"}, [2.5, true]], ", 16 << 20) +
                 "0]}, ",
             "{\"fileName\": \"x\", \"junk\": {\"a\": [1, 2, \"zzzzzzzz\"], \"b\": \"yyyy\"}}, ");
       },
       Info, 0, "module: " + kModule, {}},
      // Just under the bound, every record a real module the table keeps, all but one without
      // data: the table must stay compact beside the text.
      {"an info.xml just under 64 MiB of modules whose rows carry their key messages",
       [](Arena& a) {
         WriteClassicTar(a.backup, {TarEntry::File("x.txt", "x")});
         const fs::path file = a.backup / "info.xml";
         std::string text = clitest::ReadWholeFile(file);
         const size_t end = text.rfind("</info.xml>");
         ASSERT_NE(end, std::string::npos);
         text.insert(end, ModuleRecords(kDescriptorRoom - text.size(), [](const std::string& name) {
           return "<row table=\"BackupFileModuleInfo\"><column name=\"name\"><value String=\"" +
                  name + "\"/></column><column name=\"encMsgV3\"><value String=\"" +
                  std::string(96, 'a') + "\"/></column><column name=\"checkMsgV3\"><value String=\"" +
                  std::string(96, 'b') + "\"/></column></row>\n";
         }));
         fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         WriteAll(file, text);
       },
       List, 0, kModule, {}},
      {"a .info.json just under 64 MiB of modules with every member the reader takes",
       [](Arena& a) {
         WriteNext(a.backup, {{"f1", "a.txt", "plain"}});
         const fs::path file = a.backup / ".info.json";
         std::string text = clitest::ReadWholeFile(file);
         const size_t array = text.find("\"BackupFileModuleInfo\"");
         ASSERT_NE(array, std::string::npos);
         const size_t at = text.find('[', array) + 1;
         text.insert(at, ModuleRecords(kDescriptorRoom - text.size(), [](const std::string& name) {
           // As phones write them: the members read, and a few nobody reads.
           return "  {\n   \"appName\" : \"Gone\",\n   \"bundleVersionName\" : \"1.0.3\",\n"
                  "   \"dataSize\" : 1048576,\n   \"encryptionIv\" : \"aXZpdml2aXZpdml2aXZpdg==\",\n"
                  "   \"encryptionSalt\" : \"c2FsdHNhbHRzYWx0c2FsdHNhbHRzYWx0c2FsdHNhbHQ=\",\n"
                  "   \"fileCount\" : 12,\n   \"moduleName\" : \"" + name + "\",\n"
                  "   \"module_name\" : \"" + name + "\",\n   \"module_type\" : \"app\",\n"
                  "   \"versionCode\" : 1003\n  },\n";
         }));
         fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         WriteAll(file, text);
       },
       Extract, 0, "导出完毕，共导出1个文件！", {{kModule + "/a.txt", 5}}},
      {"a NEXT list over 256 MiB",
       [](Arena& a) {
         const forge::WrittenNextBackup w = WriteNext(a.backup, {{"f1", "a.txt", "A"}});
         fs::resize_file(w.moduleFolders[0] / "manage.json", (256 << 20) + 1);
       },
       Extract, 0, "file too large(", {}},
      // Lists the extraction walks element by element, never holding the text.
      {"a NEXT list stored as it is, of 3 million entries",
       [](Arena& a) {
         forge::NextBackupPlan plan;
         forge::NextModule module = ModuleWith({{"f1", "a.txt", "plain"}});
         module.encrypted = false;
         std::string list = "[";
         list.reserve(52 << 20);
         for (int i = 0; i < 3000000; ++i) list += "{\"fileName\":\"f1\"},\n";
         module.manageJsonText = list + "{\"fileName\":\"f1\",\"information\":{\"path\":\"a.txt\"}}]";
         plan.modules.push_back(module);
         forge::WriteNextBackup(a.backup, plan);
       },
       Extract, 0, "导出完毕，共导出1个文件！", {{kModule + "/a.txt", 5}}},
      {"a NEXT list just under 256 MiB",
       [](Arena& a) { WriteListNearItsBound(a, true); },
       Extract, 0, "导出完毕，共导出1个文件！", {{kModule + "/a.txt", 5}}},
      // Damaged at its end, it says so as JsonCpp does, and its elements are still taken.
      {"a NEXT list just under 256 MiB without its closing bracket",
       [](Arena& a) { WriteListNearItsBound(a, false); },
       Extract, 0, "Missing ',' or ']' in array declaration", {{kModule + "/a.txt", 5}}},
      {"a NEXT stored file that is a link to a file of this machine",
       [](Arena& a) {
         forge::NextBackupPlan plan;
         forge::NextModule module;
         module.moduleName = kModule;
         for (const char* name : {"leak", "ok"}) {
           module.files.push_back({});
           module.files.back().fileName = name;
           module.files.back().path = std::string(name) + ".txt";
           module.files.back().data = name;
         }
         plan.modules.push_back(module);
         const forge::WrittenNextBackup w = forge::WriteNextBackup(a.backup, plan);
         fs::remove(w.moduleFolders[0] / "leak");
         fs::create_symlink(a.decoy / "keep.txt", w.moduleFolders[0] / "leak");
       },
       Extract, 3, "file outside the backup folder(", {{kModule + "/ok.txt", 2}}},
      {"terminal control bytes in a stored file's name",
       [](Arena& a) {
         forge::NextBackupPlan plan;
         forge::NextModule module;
         module.moduleName = kModule;
         module.files.push_back({});
         module.files.back().fileName = "f\x1b]0;owned\x07\x1b[2J";
         module.files.back().path = "x.txt";
         module.files.back().stored = false;
         plan.modules.push_back(module);
         const forge::WrittenNextBackup w = forge::WriteNextBackup(a.backup, plan);
         mkfifo((w.moduleFolders[0] / "f\x1b]0;owned\x07\x1b[2J").c_str(), 0600);
       },
       Extract, 3, "f\\x1b]0;owned\\x07\\x1b[2J) decrypt err", {}},
      // Entries a link or the backup stands in the way of are not written: the run names them
      // and ends with problems (exit 3).
      {"different entry names that become one path: both kept, the later one renamed",
       [](Arena& a) {
         WriteClassicTar(a.backup, {TarEntry::File("q?", "1"), TarEntry::File("q*", "22"),
                                    TarEntry::File("a\nb", "333"), TarEntry::File("a\rb", "4444")});
       },
       Extract, 0,
       "改名写入：" + MM + "q_~2 (its path was taken(q_))\n改名写入：" + MM +
           "a_b~2 (its path was taken(a_b))\n",
       {{MM + "q_", 1}, {MM + "q_~2", 2}, {MM + "a_b", 3}, {MM + "a_b~2", 4}}},
      {"a link at OUTPUT/M, left by anyone who can write the output folder",
       [](Arena& a) {
         WriteClassicTar(a.backup, {TarEntry::File("secret.txt", "plaintext")});
         fs::create_symlink(a.decoy, a.out / kModule);
       },
       Extract, 3, "导出完毕，共导出0个文件！", {}},
      {"a link at OUTPUT/M/M",
       [](Arena& a) {
         WriteClassicTar(a.backup, {TarEntry::File("secret.txt", "plaintext")});
         fs::create_directories(a.out / kModule);
         fs::create_symlink(a.decoy, a.out / kModule / kModule);
       },
       Extract, 3, "导出完毕，共导出0个文件！", {}},
      {"links and a hard link at the targets: a decoy linked, hard-linked, its folder linked",
       [](Arena& a) {
         WriteClassicTar(a.backup, {TarEntry::File("soft.txt", "1"), TarEntry::File("hard.txt", "2"),
                                    TarEntry::File("in/x.txt", "3")});
         const fs::path folder = a.out / kModule / kModule;
         fs::create_directories(folder);
         fs::create_symlink(a.decoy / "keep.txt", folder / "soft.txt");
         fs::create_hard_link(a.decoy / "keep.txt", folder / "hard.txt");
         fs::create_symlink(a.decoy, folder / "in");
       },
       Extract, 3, "导出完毕，共导出2个文件！", {{MM + "soft.txt", 1}, {MM + "hard.txt", 1}}},
      {"NEXT: hard links in the output to a stored file and to the backup's manage.json",
       [](Arena& a) {
         const forge::WrittenNextBackup w = WriteNext(a.backup, {{"f1", "a.txt", "plain"}});
         fs::create_directories(a.out / kModule);
         fs::create_hard_link(w.moduleFolders[0] / "f1", a.out / kModule / "a.txt");
         fs::create_hard_link(w.moduleFolders[0] / "manage.json", a.out / kModule / "manage.json");
       },
       Extract, 0, "导出完毕，共导出1个文件！", {{kModule + "/a.txt", 5}}},
      // Refused by the command line before the run; the writer refuses it too (the next row).
      {"NEXT: the output folder is BACKUP/files/app",
       [](Arena& a) {
         WriteNext(a.backup, {{"f1", "a.txt", "plain"}});
         a.outUsed = a.backup / "files" / "app";
       },
       Extract, 2, "解压目录不能位于备份目录中！", {}},
      {"classic: the backup lies at OUTPUT/M",
       [](Arena& a) {
         a.backupUsed = a.out / kModule;
         WriteClassicTar(a.backupUsed, {TarEntry::File("info.xml", "overwritten"),
                                        TarEntry::File("x.txt", "x")});
       },
       Extract, 3, "导出完毕，共导出0个文件！", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Arena arena;
    row.write(arena);
    MakeReadOnly(arena.backup);
    const forge::TreeSnapshot before =
        forge::WithoutSubtree(forge::SnapshotTree(arena.root.path()), "parent/out");
    const forge::TreeSnapshot backupBefore = forge::SnapshotTree(arena.backupUsed);

    const Measured run = RunMeasured(row.args(arena), arena.Env(), arena.backupUsed);

    EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(row.said), std::string::npos) << run.out << run.err;
    EXPECT_EQ(std::string(run.out + run.err).find('\x1b'), std::string::npos) << "raw ESC printed";
    EXPECT_EQ(forge::DescribeChanges(before, forge::WithoutSubtree(forge::SnapshotTree(arena.root.path()),
                                                                   "parent/out")),
              "");
    EXPECT_EQ(forge::DescribeChanges(backupBefore, forge::SnapshotTree(arena.backupUsed)), "");
    EXPECT_FALSE(fs::exists(arena.marker)) << clitest::ReadWholeFile(arena.marker);
    std::map<std::string, uint64_t> files;
    for (const auto& [path, entry] : forge::SnapshotTree(arena.out)) {
      // Links planted there stay as they were; what matters is what was written.
      if (entry.type == 'd' || entry.type == 'l' || path == kModule + "/manage.json") continue;
      if (arena.backupUsed != arena.backup && path.rfind(kModule + "/", 0) == 0 &&
          forge::SnapshotTree(arena.backupUsed).count(path.substr(kModule.size() + 1)) != 0)
        continue;  // the backup's own files, which lie there
      files[path] = entry.size;
    }
    EXPECT_EQ(files, row.files);
    std::printf("%s: peak %ld KiB, %lld ms\n", row.what, run.peakKiB,
                static_cast<long long>(run.took.count()));
    EXPECT_LT(run.peakKiB, kMaxResidentKiB);
    EXPECT_LT(run.took, kMaxTime);
  }
}

}  // namespace
