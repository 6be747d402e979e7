// Writes the seed corpora of the fuzz targets with the forge's writers: descriptors of both
// generations with real key material, settings files and key texts, and the usual ways they
// come damaged or odd.
//
//   write_seeds fuzz/corpus
//
// The seeds are committed; run this again only to change them.
#include <archive.h>
#include <archive_entry.h>
#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "forge/apk_data_writer.h"
#include "forge/classic_backup.h"
#include "forge/descriptor_writer.h"
#include "forge/key_material.h"
#include "forge/media_files.h"
#include "forge/tar_writer.h"
#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using forge::InfoJson;
using forge::InfoJsonModule;
using forge::InfoXml;
using forge::InfoXmlModule;
using forge::XmlRow;

using Seeds = std::vector<std::pair<std::string, std::string>>;

const forge::ClassicBackupKeys& ClassicKeys() {
  static const forge::ClassicBackupKeys keys = forge::MakeClassicBackupKeys({});
  return keys;
}

const forge::NextBackupKeys& NextKeys() {
  static const forge::NextBackupKeys keys = forge::MakeNextBackupKeys({});
  return keys;
}

// A module's encMsgV3: 64 hex digits of salt, then 32 of IV.
std::string EncMsg(uint64_t seed) {
  return forge::MakeClassicModuleKeys(ClassicKeys(), seed).encMsgV3;
}



InfoXml ClassicBackup() {
  InfoXml info;
  forge::ApplyClassicKeys(ClassicKeys(), &info);
  info.encryptType = "1";
  info.modules = {
      {"com.tencent.mm", EncMsg(1), "c1"},
      {"com.android.contacts", EncMsg(2), "c2", forge::kSystemDataTable},
      {"photo", EncMsg(3), "c3", forge::kMediaTable},
  };
  return info;
}

Seeds InfoXmlSeeds() {
  Seeds seeds;
  const InfoXml classic = ClassicBackup();
  const std::string whole = forge::RenderInfoXml(classic);
  seeds.emplace_back("classic.xml", whole);
  seeds.emplace_back("truncated.xml", whole.substr(0, whole.size() / 2));

  InfoXml odd = classic;
  odd.encryptType = " -7x";
  odd.isEncryptWithOpenSSL = false;
  odd.modules = {
      {"com.tencent.mm", EncMsg(7), "c1", forge::kSystemDataTable},
      {"com.tencent.mm", "", "c2"},
      {"music", "", "c3", forge::kMediaTable},
      {"", EncMsg(7), "c4"},
      {"\xE5\xBE\xAE\xE4\xBF\xA1&<co>", EncMsg(7), "c5"},
      {"..", EncMsg(7), "c6"},
      {"a/b", EncMsg(7), "c7"},
      {"a\\b", EncMsg(7), "c8"},
      {"a:b*c", EncMsg(7), "c9"},
      {"../bait", EncMsg(7), "c10"},
      {".", EncMsg(7), "c11", forge::kSystemDataTable},
  };
  seeds.emplace_back("odd_modules.xml", forge::RenderInfoXml(odd));

  InfoXml range = classic;
  range.encryptType = "99999999999";
  std::vector<XmlRow> rows = forge::InfoXmlRows(range);
  rows[2].columns[0].type = "Integer";  // key text under the wrong type attribute
  seeds.emplace_back("wrong_types.xml", forge::RenderInfoXml(rows));
  seeds.emplace_back("other_root.xml", forge::RenderInfoXml(forge::InfoXmlRows(classic), "info"));

  // An internal entity inside attribute values, and a character reference.
  std::string entities = forge::RenderInfoXml(classic);
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  entities.replace(0, decl.size(),
                   decl + "<!DOCTYPE info.xml [<!ENTITY app \"com.example\">]>\n");
  const std::string mm = "\"com.tencent.mm\"";
  entities.replace(entities.find(mm), mm.size(), "\"&app;.app&#x41;\"");
  seeds.emplace_back("entities.xml", entities);
  return seeds;
}

forge::NextModuleKeys NextModule(uint64_t seed) {
  return forge::MakeNextModuleKeys(NextKeys(), 16, seed);
}

InfoJson NextBackup() {
  InfoJson info;
  forge::ApplyNextKeys(NextKeys(), &info);
  info.encryptionType = 1;
  const forge::NextModuleKeys k1 = NextModule(1), k2 = NextModule(2), k3 = NextModule(3);
  info.modules = {
      {"com.tencent.mm", k1.encryptionSalt, k1.encryptionIv, "app", "WeChat", "8.0.1",
       "com.tencent.mm", 0},
      {"com.tencent.mm", k2.encryptionSalt, k2.encryptionIv, "app", "WeChat", "8.0.1",
       "com.tencent.mm:1", 1},
      {"contact", k3.encryptionSalt, k3.encryptionIv, "systemdata", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
  };
  return info;
}

Seeds InfoJsonSeeds() {
  Seeds seeds;
  const InfoJson next = NextBackup();
  const std::string whole = forge::RenderJson(forge::InfoJsonValue(next));
  seeds.emplace_back("next.json", whole);
  // A complete module list followed by damage: what precedes it still counts.
  seeds.emplace_back("trailing_damage.json", whole.substr(0, whole.rfind('}')) + ", \"x\": ]");
  seeds.emplace_back("truncated.json", whole.substr(0, whole.size() / 2));

  InfoJson odd = next;
  odd.modules = {
      {"com.example", "AA==", "AA==", "app", std::nullopt, std::nullopt, "com.example:2", 2},
      {"com.example", "AA==", "AA==", "app", std::nullopt, std::nullopt, "com.example:3", -3},
      {"", "AA==", "AA==", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"..", "AA==", "AA==", "..", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"..", "AA==", "AA==", "app", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a", "AA==", "AA==", "..", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a/b", "AA==", "AA==", "app", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"b", "AA==", "AA==", "x\\y", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"../bait", "AA==", "AA==", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"c", "AA==", "AA==", ".", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"\xE5\xBE\xAE\xE4\xBF\xA1", "AA==", "AA==", "app", "\xE5\xBE\xAE", std::nullopt,
       std::nullopt, std::nullopt},
  };
  Json::Value value = forge::InfoJsonValue(odd);
  Json::Value& modules = value["BackupFileModuleInfo"];
  Json::Value mistyped = modules[0];
  mistyped["module_type"] = 7;
  modules.append(mistyped);
  Json::Value real = modules[0];
  real["moduleName"] = "com.real";
  real["appIndex"] = 1.0;
  real["module_name"] = "com.real:1";
  modules.append(real);
  modules.append(Json::Value(3));
  modules.append(Json::Value("text"));
  value["BackupFileTypeInfo"]["encryptionType"] = "1";
  seeds.emplace_back("odd_modules.json", forge::RenderJson(value));

  seeds.emplace_back("top_array.json", "[" + whole + "]");
  seeds.emplace_back("numeric_key.json",
                     "{1: {\"deviceModel\": \"X\"}, \"BackupFileModuleInfo\": [{\"moduleName\": "
                     "\"m\", \"encryptionSalt\": \"\", \"encryptionIv\": \"\", \"module_type\": "
                     "\"t\", 2: 3}]}");
  return seeds;
}

Seeds ParseJsonSeeds() {
  Seeds seeds = InfoJsonSeeds();
  for (auto& seed : seeds) seed.first = "info_" + seed.first;
  seeds.emplace_back("scalars.json",
                     "[null, true, false, 0, -0, 1.5e300, -2147483648, 4294967295, "
                     "18446744073709551615, 1e-400, \"\\u0000\\ud83d\\ude00\\t\\\"\"]");
  seeds.emplace_back("comments.json", "// lead\n{\"a\": /* inner */ [1, 2], \"a\": {}} // tail\n");
  seeds.emplace_back("deep.json", std::string(200, '[') + std::string(200, ']'));
  seeds.emplace_back("bad_escape.json", "{\"k\": \"\\ud800\\x\"}");
  seeds.emplace_back("numeric_keys.json", "{1: 2, 3.5: [], -4: {5: null}}");
  return seeds;
}

// Documents of the record reader's test shape: a header, a record array, members nobody reads.
Seeds JsonRecordsSeeds() {
  Seeds seeds = ParseJsonSeeds();
  seeds.emplace_back("shape.json",
                     "{\"head\": {\"version\": \"5\", \"other\": [1, {\"x\": 2}]},\n"
                     " \"junk\": {\"a\": [[\"b\\\"]\"], {\"c\": null}]},\n"
                     " \"list\": [{\"name\": \"a\", \"x\": 1, \"info\": {\"m\": 7, \"path\": \"/a\"}},\n"
                     "  /* c */ {\"size\": -2.5e3, \"name\": \"b\\u0041\"}, 7, // d\n"
                     "  {\"name\": \"last\"},], 12: \"numeric\", \"list\": [1, 2]}\n");
  seeds.emplace_back("separator_after_comment.json",
                     "{\"a\": 1 /* c */ 5 \"list\": [{\"name\": \"q\"}, {\"name\": \"r\"}]}");
  seeds.emplace_back("bom.json", "\xEF\xBB\xBF{\"list\": [{\"name\": 1}, {\"name\": 2}]}");
  return seeds;
}

// A first byte that picks the size of the pieces the list is read in, then the list.
Seeds JsonRecordStreamSeeds() {
  return {
      {"list.json", "\x05[{\"name\": \"a\", \"n\": 1, \"info\": {\"x\": true}}, "
                    "{\"name\": \"b\\u00e9\" /* c */}, 12.5e3, ]"},
      {"damaged.json", "\x01[{\"name\": tru}]"},
      {"bom_comments.json", "\x3f\xEF\xBB\xBF // head\n[{\"info\": {\"x\": [1, {\"y\": null}]}, "
                            "\"other\": \"o\"}\r\n,{}]"},
  };
}

Seeds IniSeeds() {
  return {
      {"plain_0.ini", forge::BackupInfoIni(0)},
      {"plain_1.ini", forge::BackupInfoIni(1)},
      {"odd_lines.ini",
       "\xEF\xBB\xBFisencypt=0\n"
       "; comment\n# comment\n"
       "[headerinfo]\r\n  isencypt  =  7 ; not a comment\r\n"
       "=orphan\nno equals sign\n[]\nkey=in nameless\n"
       "[ headerinfo ]\nisencypt=0\n[HeaderInfo]\nISENCYPT=0\n"
       "[other]\nbig=99999999999\nneg=-2147483649\nletters=abc\nempty=\n"
       "spaced=\t \v12\ntwice=1\ntwice=2\n"
       "[headerinfo]\nisencypt=+3x\n"},
      {"short.ini", "[]"},
  };
}

Seeds CodecSeeds() {
  const forge::NextModuleKeys next = NextModule(1);
  const std::string key = NextKeys().backupKey;
  return {
      {"base64_key.txt", key},
      {"base64_salt.txt", NextKeys().backupSalt},
      {"base64_module_iv.txt", next.encryptionIv},
      {"base64_wrapped.txt", key.substr(0, 20) + "\n" + key.substr(20)},
      {"base64_url_safe.txt", "-_-_AAAA\n__--"},
      {"base64_cut.txt", "QUJD=REVG\rR0hJ"},
      {"hex_per_backup_key.txt", ClassicKeys().perBackupKey},
      {"hex_pw_salt.txt", ClassicKeys().pwKeySalt},
      {"hex_enc_msg.txt", EncMsg(7)},
      {"hex_separated.txt", "00:1f:A0 b\n7c-d"},
      {"utf16_backupinfo.ini", forge::BackupInfoIni(0, true)},
      // A CJK character, a surrogate pair, a lone low surrogate, the terminating zero, more.
      {"utf16_wide.txt",
       std::string("\xFF\xFE\x2E\x5F" "K\x00\x3D\xD8\x00\xDE\x00\xDC\x00\x00" "x\x00", 16)},
  };
}

using forge::TarEntry;
using forge::TarEntryType;
using forge::TarFormat;

std::string Tar(TarFormat format, const std::vector<TarEntry>& entries,
                const std::string& filter = "") {
  std::string out;
  const bool ok = forge::WriteTar(
      format, entries,
      [&out](const char* data, size_t count) {
        out.append(data, count);
        return true;
      },
      filter);
  if (!ok) throw std::runtime_error("a seed archive could not be written");
  return out;
}

// Archives of the formats the tar writer does not make, with libarchive's writer: `format` is
// a libarchive format name ("ar", "zip", "cpio", ...).
std::string OtherArchive(const char* format,
                         const std::vector<std::pair<std::string, std::string>>& files) {
  struct archive* a = archive_write_new();
  std::string out;
  size_t used = 0;
  std::vector<char> buffer(1 << 16);
  bool ok = archive_write_set_format_by_name(a, format) == ARCHIVE_OK &&
            archive_write_open_memory(a, buffer.data(), buffer.size(), &used) == ARCHIVE_OK;
  for (const auto& [name, data] : files) {
    if (!ok) break;
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e, 1400000000, 0);
    ok = archive_write_header(a, e) == ARCHIVE_OK &&
         archive_write_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
    archive_entry_free(e);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  if (!ok) throw std::runtime_error(std::string("a seed ") + format + " could not be written");
  return std::string(buffer.data(), used);
}

Seeds ArchiveSeeds() {
  const std::vector<TarEntry> plain = {TarEntry::Folder("app/"),
                                       TarEntry::File("app/a.txt", "alpha"),
                                       TarEntry::File("app/sub/b.txt", "beta")};
  const std::vector<TarEntry> hostile = {
      TarEntry::File("../escape.txt", "up"),
      TarEntry::File("/abs/root.txt", "abs"),
      TarEntry::File("app/../../x.txt", "mid"),
      TarEntry::File("a\\..\\..\\w.txt", "back"),
      TarEntry::Node(TarEntryType::Symlink, "link", "../bait"),
      TarEntry::File("link/through.txt", "via link"),
      TarEntry::Node(TarEntryType::HardLink, "hard", "/etc/passwd"),
      TarEntry::Node(TarEntryType::CharDevice, "dev"),
      TarEntry::Node(TarEntryType::Fifo, "fifo"),
      TarEntry::File("dup.txt", "one"),
      TarEntry::File("dup.txt", "two"),
      TarEntry::File("\xFF\xFEnot-utf8", "raw"),
  };
  Seeds seeds = {
      {"ustar.tar", Tar(TarFormat::Ustar, plain)},
      {"pax.tar", Tar(TarFormat::Pax, plain)},
      {"gnutar.tar", Tar(TarFormat::GnuTar, plain)},
      {"hostile_pax.tar", Tar(TarFormat::Pax, hostile)},
      {"hostile_gnu.tar", Tar(TarFormat::GnuTar, hostile)},
      {"gzip.tar.gz", Tar(TarFormat::Ustar, plain, "gzip")},
      {"hostile.tar.gz", Tar(TarFormat::Pax, hostile, "gzip")},
      {"archive.ar", OtherArchive("ar", {{"a.txt", "alpha"}, {"b.txt", "beta"}})},
      {"archive.zip",
       OtherArchive("zip", {{"a.txt", "alpha"}, {"../up.txt", "up"}, {"/abs.txt", "abs"}})},
      {"archive.cpio", OtherArchive("cpio", {{"a.txt", "alpha"}, {"../up.txt", "up"}})},
  };
  TarEntry sparse = TarEntry::File("sparse.bin", std::string(3000, '\0'));
  sparse.data.replace(2000, 4, "data");
  sparse.sparseData = {{2000, 4}};
  seeds.emplace_back("sparse.tar", Tar(TarFormat::Pax, {sparse}));
  return seeds;
}

using forge::ApkDataContainer;
using forge::ApkFileDataRow;

Seeds ApkDataSeeds() {
  std::vector<std::pair<std::string, ApkDataContainer>> containers = {
      {"rows.db",
       {{{1, "files/a.txt"}, {2, "b/c.bin"}, {3, "empty"}},
        {{1, "al", {}}, {1, "pha", {}}, {2, "beta", {}}, {3, "", {}}}}},
      {"hostile.db",
       {{{-1, "skipped"}, {1, "../up.txt"}, {2, "/abs.txt"}, {3, "a\\..\\..\\w"}, {4, ".."},
         {5, "dup"}, {6, "dup"}, {std::nullopt, "null-index"}, {7, std::nullopt}},
        {{-1, "x", {}}, {1, "u", {}}, {2, "a", {}}, {3, "w", {}}, {4, "d", {}}, {5, "one", {}},
         {6, "two", {}}, {std::nullopt, "n", {}}, {7, "p", {}}, {0, std::nullopt, 5}}}},
      {"interleaved.db",
       {{{1, "one"}, {2, "two"}, {1, "first-wins"}},
        {{1, "a", {}}, {2, "b", {}}, {1, "c", {}}, {9, "orphan", {}}, {2, "d", 99}}}},
  };
  ApkDataContainer noData = containers[0].second;
  noData.withDataTable = false;
  containers.emplace_back("no_data_table.db", noData);
  ApkDataContainer noInfo = containers[0].second;
  noInfo.withInfoTable = false;
  containers.emplace_back("no_info_table.db", noInfo);

  Seeds seeds;
  forge::TempDir tmp;
  for (const auto& [name, container] : containers) {
    std::string error;
    if (!forge::WriteApkDataContainer(tmp / name, container, &error)) {
      throw std::runtime_error(name + ": " + error);
    }
    std::ifstream in(tmp / name, std::ios::binary);
    seeds.emplace_back(name, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return seeds;
}

Json::Value Listed(const std::string& fileName, const std::string& path) {
  Json::Value entry;
  entry["fileName"] = fileName;
  entry["information"]["path"] = path;
  entry["information"]["stat"]["st_mtim"]["tv_sec"] = 1400000000;
  entry["information"]["stat"]["st_atim"]["tv_sec"] = 1400000001;
  return entry;
}

// Lists for the module the manage.json harness writes: data.bin and part.0.tar are stored in its
// folder; bait.bin and part.1.tar lie beside it, bait.bin also higher up.
Seeds ManageJsonSeeds() {
  Json::Value plain(Json::arrayValue);
  plain.append(Listed("data.bin", "files/data.bin"));
  plain.append(Listed("part.0.tar", "part.0.tar"));

  Json::Value hostile(Json::arrayValue);
  for (const auto& [file, path] : std::vector<std::pair<std::string, std::string>>{
           {"../bait.bin", "b1"}, {"..\\bait.bin", "b2"}, {"../../bait.bin", "b3"},
           {"/etc/passwd", "b4"}, {"../part.1.tar", "part.1.tar"}, {"data.bin", "../up"},
           {"data.bin", "/abs/data"}, {"data.bin", "a\\..\\..\\w"}, {"data.bin", "manage.json"},
           {"data.bin", "twice"}, {"data.bin", "twice"}, {"data.bin", ""},
           {"part.0.tar", "sub/part.0.tar"}, {"part.0.tar", "part.0.tar"}, {"missing", "m"},
           {"C:bait.bin", "c"}, {".", "dot"}, {"", "empty"}}) {
    hostile.append(Listed(file, path));
  }
  Json::Value odd = Listed("data.bin", "odd");
  odd["information"]["stat"]["st_mtim"]["tv_sec"] = -5;
  odd["information"]["stat"]["st_atim"]["tv_sec"] = "text";
  hostile.append(odd);
  hostile.append(Json::Value(7));
  Json::Value noInfo;
  noInfo["fileName"] = "data.bin";
  hostile.append(noInfo);

  return {
      {"plain.json", forge::RenderJson(plain)},
      {"hostile.json", forge::RenderJson(hostile)},
      {"object.json", "{\"fileName\": \"data.bin\"}"},
      {"deep.json", std::string(3000, '[') + std::string(3000, ']')},
      {"wide.json", [] {
         std::string wide = "[0";
         for (int i = 0; i < 8000; ++i) wide += ",{}";
         return wide + "]";
       }()},
      {"truncated.json", forge::RenderJson(plain).substr(0, 40)},
  };
}

// Multimedia lists: the kind's own file, files in nested folders and paths climbing out.
Seeds MediaListSeeds() {
  const std::string zero(32, '0');
  return {
      {"plain.xml", forge::RenderMultimediaList({{"\\DCIM\\a.jpg", zero},
                                                 {"/storage/emulated/0/DCIM/b.jpg", zero}})},
      {"climbing.xml", forge::RenderMultimediaList({{"\\..\\bait.jpg", zero},
                                                    {"\\..\\..\\bait.jpg", zero},
                                                    {"/../other/bait.jpg", zero},
                                                    {"", zero},
                                                    {"\\DCIM\\a.jpg", "xyz"}})},
      {"unlisted.xml", forge::RenderMultimediaList({{"\\notes\\n.txt", zero}})},
      {"other_root.xml", "<info.xml><File><Path>/DCIM/a.jpg</Path></File></info.xml>"},
  };
}

bool WriteAll(const fs::path& folder, const Seeds& seeds) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const auto& [name, bytes] : seeds) {
    try {
      forge::WriteDescriptorFile(folder / name, bytes);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return false;
    }
  }
  std::printf("%zu seeds in %s\n", seeds.size(), folder.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_ROOT\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  const bool ok = WriteAll(root / "info_xml", InfoXmlSeeds()) &&
                  WriteAll(root / "info_json", InfoJsonSeeds()) &&
                  WriteAll(root / "parse_json", ParseJsonSeeds()) &&
                  WriteAll(root / "json_records", JsonRecordsSeeds()) &&
                  WriteAll(root / "json_record_stream", JsonRecordStreamSeeds()) &&
                  WriteAll(root / "ini_file", IniSeeds()) &&
                  WriteAll(root / "codecs", CodecSeeds()) &&
                  WriteAll(root / "archive", ArchiveSeeds()) &&
                  WriteAll(root / "apk_data", ApkDataSeeds()) &&
                  WriteAll(root / "manage_json", ManageJsonSeeds()) &&
                  WriteAll(root / "media_list", MediaListSeeds());
  return ok ? 0 : 1;
}
