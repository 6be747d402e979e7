// The folders of src/ form layers, and an #include may only reach down or sideways:
//
//   platform      the stand-ins for the operating system's services (standard types only)
//   base          FString, FPath, FBaseMap, code pages, the SQLite wrapper
//   descriptors   info.xml, .info.json, backupinfo.ini and settings readers
//   crypto        codecs, ciphers, key derivation, the file decryption driver
//   extract       the pipe, archive, container and NEXT paths, output paths and files
//   core          the handler, the locator, the job, the worker, the meter, the app-type list
//   app, cli      the two front ends, which never include each other
//
// One header is the hub every layer works through: core/huawei_backup_handler.h. Any folder from
// descriptors up may include it, and it includes nothing above base/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> kLayers = {
    {"platform", 0}, {"base", 1}, {"descriptors", 2}, {"crypto", 3},
    {"extract", 4},  {"core", 5}, {"app", 6},         {"cli", 6},
};
constexpr char kHub[] = "core/huawei_backup_handler.h";

// The folders below src/ named by the quoted includes of one file, with the included path.
std::vector<std::string> QuotedIncludes(const fs::path& file) {
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> found;
  std::ifstream in(file);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, include)) found.push_back(m[1]);
  }
  return found;
}

// Every include of src/ that goes the wrong way, as "file -> included".
std::vector<std::string> WrongIncludes(const fs::path& src) {
  std::vector<std::string> wrong;
  for (const auto& item : fs::recursive_directory_iterator(src)) {
    if (!item.is_regular_file()) continue;
    const fs::path relative = fs::relative(item.path(), src);
    const std::string folder = relative.begin()->string();
    const auto from = kLayers.find(folder);
    if (from == kLayers.end()) continue;
    const bool isHub = relative.generic_string() == kHub;
    for (const std::string& included : QuotedIncludes(item.path())) {
      const std::string target = included.substr(0, included.find('/'));
      const auto to = kLayers.find(target);
      if (to == kLayers.end() || included.find('/') == std::string::npos) continue;
      bool allowed;
      if (isHub) {
        allowed = to->second <= kLayers.at("base");
      } else if (included == kHub) {
        allowed = from->second >= kLayers.at("descriptors");
      } else if (target == "app" || target == "cli") {
        allowed = target == folder;
      } else {
        allowed = to->second <= from->second;
      }
      if (!allowed) wrong.push_back(relative.generic_string() + " -> " + included);
    }
  }
  return wrong;
}

TEST(IncludeDirection, EveryIncludeOfTheSourceTreeGoesDownOrSideways) {
  const fs::path src = fs::path(VANTORIX_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src / "core")) << src;
  EXPECT_EQ(WrongIncludes(src), std::vector<std::string>());
}

TEST(IncludeDirection, EachRuleRefusesItsWrongInclude) {
  struct Case {
    const char* file;      // below src/
    const char* included;  // what it includes
    bool wrong;
  } cases[] = {
      {"base/fpath.cc", "platform/file_system.h", false},
      {"platform/file_system.cc", "base/fstring.h", true},
      {"crypto/ciphers.cc", "extract/archive_extractor.h", true},
      {"extract/next_module.cc", "crypto/file_decryptor.h", false},
      {"extract/next_module.cc", "core/module_locator.h", true},
      {"descriptors/info_xml_reader.cc", kHub, false},
      {"base/fpath.cc", kHub, true},
      {"core/huawei_backup_handler.h", "extract/archive_extractor.h", true},
      {"core/huawei_backup_handler.h", "base/fpath.h", false},
      {"core/huawei_backup_handler.cc", "extract/archive_extractor.h", false},
      {"core/extraction_worker.cc", "cli/cli_text.h", true},
      {"app/vantorix_dlg.cc", "cli/commands.h", true},
      {"cli/commands.cc", "app/ansi_qstring.h", true},
      {"cli/commands.cc", "core/extraction_start.h", false},
      {"app/vantorix_dlg.cc", "app/ansi_qstring.h", false},
  };
  for (const Case& c : cases) {
    forge::TempDir dir;
    const fs::path file = dir / "src" / c.file;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "// one include\n#include <string>\n  #  include \"" << c.included
                        << "\"\n";
    const std::vector<std::string> wrong = WrongIncludes(dir / "src");
    EXPECT_EQ(wrong.size(), c.wrong ? 1u : 0u) << c.file << " -> " << c.included;
  }
}

}  // namespace
