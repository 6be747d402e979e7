#include "descriptors/multimedia_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "forge/descriptor_writer.h"
#include "forge/media_files.h"
#include "forge/temp_dir.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Read(const std::filesystem::path& file, bool* ok) {
  std::vector<MultimediaListEntry> entries;
  *ok = ReadMultimediaList(FPath::FromAnsi(file.string()), &entries);
  Pairs out;
  for (const MultimediaListEntry& e : entries) out.emplace_back(e.path, e.iv);
  return out;
}

TEST(ReadMultimediaList, TableOfDocuments) {
  const std::string iv = "000102030405060708090a0b0c0d0e0f";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    Pairs entries;
  } cases[] = {
      {"the forge's list, texts escaped",
       forge::RenderMultimediaList({{"\\DCIM\\a&b <1>.jpg", iv}, {"/x/y.mp4", "FF"}}),
       true,
       {{"\\DCIM\\a&b <1>.jpg", iv}, {"/x/y.mp4", "FF"}}},
      {"children in any order, other elements and attributes ignored",
       "<Multimedia version=\"2\"><Other/><File><Iv>" + iv +
           "</Iv><Size>3</Size><Path>/p</Path></File>text</Multimedia>",
       true,
       {{"/p", iv}}},
      {"a missing child reads empty, the first of two counts",
       "<Multimedia><File><Path>/a</Path></File><File><Iv>" + iv +
           "</Iv></File><File><Path>/b</Path><Path>/c</Path><Iv>1</Iv></File></Multimedia>",
       true,
       {{"/a", ""}, {"", iv}, {"/b", "1"}}},
      {"an empty list", "<Multimedia/>", true, {}},
      {"a cut-off document yields what precedes the cut",
       "<Multimedia><File><Path>/a</Path><Iv>" + iv + "</Iv></File><File><Path>/b",
       true,
       {{"/a", iv}, {"/b", ""}}},
      {"another root element: info.xml",
       "<info.xml><File><Path>/a</Path></File></info.xml>",
       false,
       {}},
      {"root names are case-sensitive",
       "<multimedia><File><Path>/a</Path></File></multimedia>",
       false,
       {}},
      {"entity declarations are refused",
       "<!DOCTYPE Multimedia [<!ENTITY e \"x\">]><Multimedia><File><Path>&e;</Path></File>"
       "</Multimedia>",
       false,
       {}},
      {"not XML", "PK\x03\x04", false, {}},
  };
  forge::TempDir dir;
  for (const Case& c : cases) {
    const auto file = dir / "list.xml";
    forge::WriteDescriptorFile(file, c.text);
    bool ok = false;
    EXPECT_EQ(Read(file, &ok), c.entries) << c.what;
    EXPECT_EQ(ok, c.ok) << c.what;
  }
  bool ok = true;
  EXPECT_EQ(Read(dir / "absent.xml", &ok), Pairs{});
  EXPECT_FALSE(ok);
}

}  // namespace
