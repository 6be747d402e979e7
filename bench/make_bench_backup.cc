// Writes the data of the extraction benchmarks (bench/run) with the forge:
//
//   classic-small-ctr/, classic-small-gcm/  one tar module of app-like data: ~20000 files of
//                                           1-64 KiB in 300 folders and 50 files of 4-16 MiB
//   classic-large-ctr/, classic-large-gcm/  one tar module of 20 files of 48-56 MiB
//   next/                                   a HarmonyOS NEXT module of the small-file mix, each
//                                           file encrypted and listed in manage.json
//   classic-huge/                           a CTR tar module of four times the small-file mix,
//                                           for the memory check
//   classic-whole/                          eight CTR tar modules of ~512 MiB each (4000 small
//                                           and 40 big files), for extract --all
//   plain-small.tar, plain-large.tar        the plaintext of the small and large modules (the
//                                           NEXT module holds the files of plain-small.tar)
//   password.txt                            the backup password
//   bench.env                               shell assignments: module name, cipher keys and the
//                                           openssl counter blocks, file counts and sizes
//
// Contents are pseudo-random (they do not compress) and every writer streams, so memory stays
// flat whatever the sizes. Usage: make_bench_backup OUT_DIR [--scale S] [--only LIST], where S
// scales the file counts (1 = the sizes above) and LIST names a comma-separated subset of
// small,large,next,media,huge,whole.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "forge/classic_backup.h"
#include "forge/descriptor_writer.h"
#include "forge/forge_crypto.h"
#include "forge/key_material.h"
#include "forge/media_files.h"
#include "forge/module_file.h"
#include "forge/next_backup.h"
#include "forge/tar_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr char kModule[] = "com.bench.app";
constexpr char kPassword[] = "Bench-Passw0rd";
constexpr char kMediaKind[] = "video";
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "make_bench_backup: %s\n", what.c_str());
  std::exit(1);
}

// splitmix64: the same layout for the same seed.
class Rng {
 public:
  explicit Rng(uint64_t seed) : m_state(seed) {}
  uint64_t Next() {
    uint64_t x = (m_state += 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  uint64_t Between(uint64_t lo, uint64_t hi) { return lo + Next() % (hi - lo + 1); }

 private:
  uint64_t m_state;
};

struct FileSpec {
  std::string path;  // below the module's output folder, starting with the module name
  uint64_t size;
  uint32_t seed;
  int64_t mtime;
};

// App-like data: `small` files of 1-64 KiB and `big` files of 4-16 MiB spread over `folders`
// folders below a handful of the usual top-level app folders, listed folder by folder as tar
// writes a tree.
std::vector<FileSpec> AppLikeFiles(size_t small, size_t big, size_t folders, uint64_t seed) {
  static const char* const kTops[] = {"files", "databases", "shared_prefs",
                                      "cache", "app_webview", "no_backup"};
  static const char* const kExtensions[] = {".dat", ".db", ".xml", ".jpg", ".json", ".bin"};
  Rng rng(seed);
  std::vector<std::vector<FileSpec>> byFolder(folders);
  const size_t total = small + big;
  // Which of the files are the big ones: spread evenly over the sequence.
  std::set<size_t> bigIndex;
  for (size_t b = 0; b < big; ++b) bigIndex.insert(b * total / big + (total / big) / 2);
  for (size_t i = 0; i < total; ++i) {
    const size_t folder = static_cast<size_t>(rng.Next() % folders);
    const bool isBig = bigIndex.count(i) != 0;
    FileSpec f;
    f.size = isBig ? rng.Between(4 * kMiB, 16 * kMiB) : rng.Between(1 * kKiB, 64 * kKiB);
    f.seed = static_cast<uint32_t>(i + 1);
    f.mtime = 1700000000 + static_cast<int64_t>(rng.Next() % 30000000);
    char name[64];
    std::snprintf(name, sizeof name, "item_%06zu%s", i, kExtensions[rng.Next() % 6]);
    char dir[64];
    std::snprintf(dir, sizeof dir, "%s/g%zu/d%03zu", kTops[folder % 6], (folder / 6) % 10,
                  folder);
    f.path = std::string(kModule) + "/" + dir + "/" + name;
    byFolder[folder].push_back(std::move(f));
  }
  std::vector<FileSpec> out;
  out.reserve(total);
  for (auto& files : byFolder)
    for (auto& f : files) out.push_back(std::move(f));
  return out;
}

std::vector<FileSpec> LargeFiles(size_t count, uint64_t seed) {
  Rng rng(seed);
  std::vector<FileSpec> out;
  for (size_t i = 0; i < count; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "%s/files/media/video_%02zu.mp4", kModule, i);
    out.push_back({name, rng.Between(48 * kMiB, 56 * kMiB), static_cast<uint32_t>(100000 + i),
                   1700000000 + static_cast<int64_t>(rng.Next() % 30000000)});
  }
  return out;
}

std::vector<forge::TarEntry> TarEntries(const std::vector<FileSpec>& files) {
  std::vector<forge::TarEntry> entries;
  entries.reserve(files.size());
  for (const FileSpec& f : files) {
    forge::TarEntry e = forge::TarEntry::Generated(f.path, f.size, f.seed);
    e.mtime = f.mtime;
    entries.push_back(std::move(e));
  }
  return entries;
}

uint64_t TotalBytes(const std::vector<FileSpec>& files) {
  uint64_t total = 0;
  for (const FileSpec& f : files) total += f.size;
  return total;
}

// An upper bound of the tar stream's length: a header and padding per entry, the end blocks.
uint64_t TarSizeBound(const std::vector<FileSpec>& files) {
  uint64_t bound = 64 * kKiB;
  for (const FileSpec& f : files) bound += 1024 + (f.size + 511) / 512 * 512;
  return bound;
}

// GCM encrypts with the CTR keystream that starts at the block after J0, and with a 16-byte IV,
// J0 is a GHASH of the IV. Since the keystream block for zero plaintext is E(K, J0 + 1), one
// AES decryption of it gives the counter block an AES-256-CTR pipeline starts from.
std::string GcmCounterBlock(const std::string& key, const std::string& iv) {
  const std::string first = forge::GcmEncrypt(key, iv, std::string(16, '\0')).substr(0, 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string block(32, '\0');
  int n = 0, m = 0;
  const bool ok =
      ctx != nullptr &&
      EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(block.data()), &n,
                        reinterpret_cast<const unsigned char*>(first.data()), 16) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(block.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok || n + m != 16) Die("cannot recover the GCM counter block");
  block.resize(16);
  return block;
}

// GCM increments only the low 32 bits of the counter block, OpenSSL's CTR mode all 128: the two
// keystreams agree as long as the low word does not wrap within the stream.
bool CounterWrapsWithin(const std::string& block, uint64_t bytes) {
  uint64_t low = 0;
  for (int i = 12; i < 16; ++i) low = low << 8 | static_cast<unsigned char>(block[i]);
  return low + (bytes + 15) / 16 > 0xFFFFFFFFull;
}

struct Env {
  std::ostringstream text;
  void Set(const std::string& name, const std::string& value) {
    text << name << "='" << value << "'\n";
  }
  void Set(const std::string& name, uint64_t value) { text << name << "=" << value << "\n"; }
};

// One classic backup of one tar module; records the cipher's key and the counter block an
// openssl AES-256-CTR pipeline needs.
void WriteClassic(const fs::path& dir, const std::string& tag, int encryptType,
                  const std::vector<FileSpec>& files, Env& env) {
  forge::ClassicBackup backup;
  backup.keys.password = kPassword;
  backup.encryptType = encryptType;
  // For GCM, pick key material whose counter does not wrap its low word within the module.
  for (uint64_t seed = 1;; ++seed) {
    backup.keys.seed = seed;
    if (!forge::ModuleUsesGcm(encryptType)) break;
    const forge::ClassicBackupKeys keys = forge::MakeClassicBackupKeys(backup.keys);
    const forge::ModuleCipher cipher = forge::ClassicModuleCipher(
        keys, forge::MakeClassicModuleKeys(keys, seed * 1000 + 1), encryptType);
    if (!CounterWrapsWithin(GcmCounterBlock(cipher.key, cipher.iv), TarSizeBound(files))) break;
  }
  backup.modules.push_back(
      {kModule, forge::ClassicLayout::Tar, {{"", forge::ClassicPayload::Tar(TarEntries(files))}}});
  std::error_code ec;
  fs::remove_all(dir, ec);
  const forge::ClassicBackupFiles written = forge::WriteClassicBackup(dir, backup);
  const forge::ModuleCipher cipher =
      forge::ClassicModuleCipher(written.keys, written.modules.at(kModule), encryptType);
  const fs::path data = dir / forge::ClassicDataPath(forge::ClassicLayout::Tar, kModule);
  env.Set(tag + "_DIR", dir.string());
  env.Set(tag + "_DATA", data.string());
  env.Set(tag + "_KEY", forge::HexEncode(cipher.key));
  if (cipher.cipher == forge::FileCipher::Gcm) {
    const std::string block = GcmCounterBlock(cipher.key, cipher.iv);
    if (CounterWrapsWithin(block, fs::file_size(data))) Die("GCM counter wraps in " + tag);
    env.Set(tag + "_CTR_IV", forge::HexEncode(block));
    env.Set(tag + "_TAG_BYTES", uint64_t{16});
  } else {
    env.Set(tag + "_CTR_IV", forge::HexEncode(cipher.iv));
    env.Set(tag + "_TAG_BYTES", uint64_t{0});
  }
  std::printf("wrote %s (%llu bytes)\n", data.c_str(),
              static_cast<unsigned long long>(fs::file_size(data)));
  std::fflush(stdout);
}

// Eight tar modules in one classic backup; records the folder, the module names and the totals.
void WriteWhole(const fs::path& dir, size_t small, size_t big, Env& env) {
  forge::ClassicBackup backup;
  backup.keys.password = kPassword;
  std::string names;
  uint64_t files = 0, bytes = 0;
  for (int m = 0; m < 8; ++m) {
    const std::string name = "com.example.whole" + std::to_string(m);
    const std::vector<FileSpec> appFiles = AppLikeFiles(small, big, 100, 10 + m);
    files += appFiles.size();
    bytes += TotalBytes(appFiles);
    backup.modules.push_back(
        {name, forge::ClassicLayout::Tar, {{"", forge::ClassicPayload::Tar(TarEntries(appFiles))}}});
    names += (names.empty() ? "" : " ") + name;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  forge::WriteClassicBackup(dir, backup);
  env.Set("WHOLE_DIR", dir.string());
  env.Set("WHOLE_MODULES", names);
  env.Set("WHOLE_FILES", files);
  env.Set("WHOLE_BYTES", bytes);
  std::printf("wrote %s (8 modules, %llu bytes of files)\n", dir.c_str(),
              static_cast<unsigned long long>(bytes));
  std::fflush(stdout);
}

void WritePlainTar(const fs::path& path, const std::vector<FileSpec>& files) {
  if (!forge::WriteTarFile(path, forge::TarFormat::Ustar, TarEntries(files)))
    Die("cannot write " + path.string());
  std::printf("wrote %s\n", path.c_str());
  std::fflush(stdout);
}

// A NEXT backup of one module whose listed files are the given ones, stored under short
// numbered names, each encrypted on its own and streamed from the pattern.
void WriteNext(const fs::path& dir, const std::vector<FileSpec>& files, Env& env) {
  forge::NextBackupPlan plan;
  plan.keys.password = kPassword;
  plan.encryptionType = 1;
  forge::NextModule module;
  module.moduleName = kModule;
  for (size_t i = 0; i < files.size(); ++i) {
    forge::NextListedFile listed;
    char name[32];
    std::snprintf(name, sizeof name, "%08zu", i);
    listed.fileName = name;
    listed.path = files[i].path;
    Json::Value stat(Json::objectValue);
    stat["st_size"] = static_cast<Json::UInt64>(files[i].size);
    stat["st_atim"]["tv_sec"] = static_cast<Json::Int64>(files[i].mtime + 60);
    stat["st_atim"]["tv_nsec"] = 0;
    stat["st_mtim"]["tv_sec"] = static_cast<Json::Int64>(files[i].mtime);
    stat["st_mtim"]["tv_nsec"] = 0;
    listed.stat = stat;
    listed.stored = false;  // written below, streamed
    module.files.push_back(std::move(listed));
  }
  plan.modules.push_back(module);
  std::error_code ec;
  fs::remove_all(dir, ec);
  const forge::WrittenNextBackup written = forge::WriteNextBackup(dir, plan);
  const forge::ModuleCipher cipher =
      forge::NextModuleCipher(written.moduleKeys.at(0), plan.encryptionType);
  std::vector<char> piece(kMiB);
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path path = written.moduleFolders.at(0) / module.files[i].fileName;
    std::unique_ptr<forge::EncryptedFileWriter> writer = forge::OpenModuleFile(cipher, path);
    if (!writer || !writer->ok()) Die("cannot create " + path.string());
    for (uint64_t at = 0; at < files[i].size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), files[i].size - at));
      forge::FillPattern(files[i].seed, at, piece.data(), n);
      if (!writer->Write(std::string_view(piece.data(), n))) Die("cannot write " + path.string());
      at += n;
    }
    if (!writer->Finish()) Die("cannot finish " + path.string());
  }
  env.Set("NEXT_DIR", dir.string());
  env.Set("NEXT_FOLDER", written.moduleFolders.at(0).string());
  std::printf("wrote %s\n", dir.c_str());
  std::fflush(stdout);
}

// Media files of 1-50 MiB, about `total` bytes in all, as a phone's camera names them; their
// paths start with the media kind, as they land below the output folder.
std::vector<FileSpec> MediaFiles(uint64_t total, uint64_t seed) {
  Rng rng(seed);
  std::vector<FileSpec> out;
  uint64_t bytes = 0;
  for (size_t i = 0; bytes < total; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "%s/storage/emulated/0/DCIM/Camera/VID_%04zu.mp4", kMediaKind,
                  i);
    const uint64_t size = rng.Between(1 * kMiB, 50 * kMiB);
    out.push_back({name, size, static_cast<uint32_t>(200000 + i),
                   1700000000 + static_cast<int64_t>(rng.Next() % 30000000)});
    bytes += size;
  }
  return out;
}

// A classic backup whose one media kind holds the files as listed ".enc" files, AES-128-CTR
// with their own IVs, and the "Multimedia" list naming them in the kind's folder.
void WriteMedia(const fs::path& dir, const std::vector<FileSpec>& files, Env& env) {
  forge::ClassicBackup backup;
  backup.keys.password = kPassword;
  forge::MediaKind kind;
  kind.kind = kMediaKind;
  backup.media.push_back(kind);
  std::error_code ec;
  fs::remove_all(dir, ec);
  const forge::ClassicBackupFiles written = forge::WriteClassicBackup(dir, backup);
  const std::string key = forge::MediaKeyFromSecret(written.mediaSecret);
  const std::string prefix = std::string(kMediaKind) + "/";
  std::vector<std::pair<std::string, std::string>> list;
  std::vector<char> piece(kMiB);
  Rng ivs(7);
  for (const FileSpec& f : files) {
    const std::string phonePath = "/" + f.path.substr(prefix.size());
    std::string iv(16, '\0');
    for (char& c : iv) c = static_cast<char>(ivs.Next());
    list.emplace_back(phonePath, forge::HexEncode(iv));
    const fs::path path = dir / kMediaKind / forge::MediaStoredPath(phonePath);
    fs::create_directories(path.parent_path(), ec);
    forge::EncryptedFileWriter writer(forge::FileCipher::Ctr, key, iv, path);
    for (uint64_t at = 0; at < f.size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), f.size - at));
      forge::FillPattern(f.seed, at, piece.data(), n);
      if (!writer.Write(std::string_view(piece.data(), n))) Die("cannot write " + path.string());
      at += n;
    }
    if (!writer.Finish()) Die("cannot finish " + path.string());
    forge::SetFileTime(path, f.mtime);
  }
  forge::WriteDescriptorFile(dir / kMediaKind / "media.xml", forge::RenderMultimediaList(list));
  env.Set("MEDIA_DIR", dir.string());
  env.Set("MEDIA_APP_TYPE", std::string(kMediaKind) + "_资源文件");
  std::printf("wrote %s\n", dir.c_str());
  std::fflush(stdout);
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) Die("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s OUT_DIR [--scale S] [--only small,large,next,media,huge,whole]\n",
                 argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  double scale = 1.0;
  std::set<std::string> only;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
      scale = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) only.insert(item);
    } else {
      Die(std::string("unknown argument ") + argv[i]);
    }
  }
  if (!(scale > 0)) Die("--scale wants a positive number");
  const auto wanted = [&only](const char* part) { return only.empty() || only.count(part) != 0; };
  const auto scaled = [scale](size_t n) {
    return std::max<size_t>(1, static_cast<size_t>(static_cast<double>(n) * scale + 0.5));
  };

  try {
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) Die("cannot create " + out.string());
    Env env;
    env.Set("BENCH_MODULE", std::string(kModule));
    WriteText(out / "password.txt", std::string(kPassword) + "\n");

    const std::vector<FileSpec> small = AppLikeFiles(scaled(20000), scaled(50), 300, 1);
    const std::vector<FileSpec> large = LargeFiles(scaled(20), 2);
    env.Set("SMALL_FILES", small.size());
    env.Set("SMALL_BYTES", TotalBytes(small));
    env.Set("LARGE_FILES", large.size());
    env.Set("LARGE_BYTES", TotalBytes(large));
    if (wanted("small")) {
      WritePlainTar(out / "plain-small.tar", small);
      WriteClassic(out / "classic-small-ctr", "SMALL_CTR", 0, small, env);
      WriteClassic(out / "classic-small-gcm", "SMALL_GCM", 1, small, env);
    }
    if (wanted("large")) {
      WritePlainTar(out / "plain-large.tar", large);
      WriteClassic(out / "classic-large-ctr", "LARGE_CTR", 0, large, env);
      WriteClassic(out / "classic-large-gcm", "LARGE_GCM", 1, large, env);
    }
    if (wanted("next")) WriteNext(out / "next", small, env);
    if (wanted("media")) {
      const std::vector<FileSpec> media = MediaFiles(scaled(1024) * kMiB, 4);
      env.Set("MEDIA_FILES", media.size());
      env.Set("MEDIA_BYTES", TotalBytes(media));
      WritePlainTar(out / "plain-media.tar", media);
      WriteMedia(out / "classic-media", media, env);
    }
    if (wanted("huge")) {
      const std::vector<FileSpec> huge = AppLikeFiles(scaled(80000), scaled(200), 1200, 3);
      env.Set("HUGE_FILES", huge.size());
      env.Set("HUGE_BYTES", TotalBytes(huge));
      WriteClassic(out / "classic-huge", "HUGE", 0, huge, env);
    }
    if (wanted("whole")) WriteWhole(out / "classic-whole", scaled(4000), scaled(40), env);
    // Written last: its presence says the data is complete.
    WriteText(out / "bench.env", env.text.str());
  } catch (const std::exception& e) {
    Die(e.what());
  }
  return 0;
}
