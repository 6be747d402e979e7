// Writes the seed corpora of the fuzz targets with the forge's writers: descriptors of both
// generations with real key material, settings files and key texts, and the usual ways they
// come damaged or odd.
//
//   write_seeds fuzz/corpus
//
// The seeds are committed; run this again only to change them.
#include <json/json.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "forge/classic_backup.h"
#include "forge/descriptor_writer.h"
#include "forge/key_material.h"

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
                  WriteAll(root / "ini_file", IniSeeds()) &&
                  WriteAll(root / "codecs", CodecSeeds());
  return ok ? 0 : 1;
}
