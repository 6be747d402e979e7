// Writes the seed corpora of the descriptor fuzz targets from the forge's descriptor writers:
// well-formed descriptors of both generations, and the usual ways they come damaged or odd.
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

#include "forge/descriptor_writer.h"

namespace {

namespace fs = std::filesystem;

using forge::InfoJson;
using forge::InfoJsonModule;
using forge::InfoXml;
using forge::InfoXmlModule;
using forge::XmlRow;

const std::string kEnc(96, 'a');
const std::string kHexKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

using Seeds = std::vector<std::pair<std::string, std::string>>;

InfoXml ClassicBackup() {
  InfoXml info;
  info.perBackupKey = kHexKey;
  info.pwKeySalt = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
  info.encryptType = "1";
  info.modules = {
      {"com.tencent.mm", kEnc, "c1"},
      {"com.android.contacts", kEnc, "c2", forge::kSystemDataTable},
      {"photo", kEnc, "c3", forge::kMediaTable},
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
      {"com.tencent.mm", kEnc, "c1", forge::kSystemDataTable},
      {"com.tencent.mm", "", "c2"},
      {"music", "", "c3", forge::kMediaTable},
      {"", kEnc, "c4"},
      {"\xE5\xBE\xAE\xE4\xBF\xA1&<co>", kEnc, "c5"},
      {"..", kEnc, "c6"},
      {"a/b", kEnc, "c7"},
      {"a\\b", kEnc, "c8"},
      {"a:b*c", kEnc, "c9"},
      {"../bait", kEnc, "c10"},
      {".", kEnc, "c11", forge::kSystemDataTable},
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

InfoJson NextBackup() {
  InfoJson info;
  info.backupKey = "AAECAwQFBgcICQoLDA0ODw==";
  info.backupSalt = "EBESExQVFhcYGRobHB0eHw==";
  info.backupIv = "ICEiIyQlJicoKSorLC0uLw==";
  info.encryptionType = 1;
  info.modules = {
      {"com.tencent.mm", "AAEC", "AwQF", "app", "WeChat", "8.0.1", "com.tencent.mm", 0},
      {"com.tencent.mm", "BgcI", "CQoL", "app", "WeChat", "8.0.1", "com.tencent.mm:1", 1},
      {"contact", "DA0O", "DxAR", "systemdata", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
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
                  WriteAll(root / "parse_json", ParseJsonSeeds());
  return ok ? 0 : 1;
}
