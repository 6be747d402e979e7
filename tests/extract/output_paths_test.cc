#include "extract/output_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(const FPath& p) { return p.ToUtf8(); }

// Module names reach the output folder as one component of the same length, whatever they hold.
TEST(OutputPaths, ModuleFoldersAreOneComponentBelowTheOutputFolder) {
  struct Case {
    std::string module;
    bool twin;
    std::string folder;  // ClassicRunFolder("out dir", module, twin)
  } cases[] = {
      {"com.example.app", false, "out dir/com.example.app"},
      {"com.example.app", true, "out dir/com.example.app_clone"},
      {"..", false, "out dir/__"},
      {".", false, "out dir/_"},
      // With the twin suffix the name is no longer "..", and stays one harmless component.
      {"..", true, "out dir/.._clone"},
      {"a/b", false, "out dir/a_b"},
      {"a\\b:c", false, "out dir/a_b_c"},
      {"", false, "out dir"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(ClassicRunFolder("out dir", c.module, c.twin)), c.folder) << c.module;
  }
  // The user's folder is taken as the file system names it.
  EXPECT_EQ(Text(RunOutputFolder("backup 10:30\\x")), "backup 10:30\\x");
  EXPECT_EQ(Text(NextModuleOutputFolder(FPath(u"out"), "..")), "out/__");
}

TEST(OutputPaths, NextListedPathsStayBelowTheModuleFolder) {
  struct Case {
    std::u16string recorded;
    std::string output;  // empty: refused
  } cases[] = {
      {u"files/a.txt", "out/m/files/a.txt"},
      {u"/files/a.txt", "out/m/files/a.txt"},
      {u"files/../../x", ""},
      {u"..", ""},
      {u"a..b/c", "out/m/a..b/c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(NextListedFilePath(FPath(u"out/m"), FPath(c.recorded))), c.output)
        << Text(FPath(c.recorded));
  }
}

}  // namespace
