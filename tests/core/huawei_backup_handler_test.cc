#include "core/huawei_backup_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

FPath P(const std::filesystem::path& p) { return FPath::FromAnsi(p.string()); }

forge::InfoXml ClassicWith(const std::string& module) {
  forge::InfoXml info;
  info.modules = {{module, std::string(96, '0'), ""}};
  return info;
}

forge::InfoJson NextWith(const std::string& module) {
  forge::InfoJson info;
  info.modules = {{module, "c2FsdA==", "aXY=", "app", {}, {}, {}, {}}};
  return info;
}

class LoadDescriptorTest : public ::testing::Test {
 protected:
  forge::TempDir m_dir;
};

TEST_F(LoadDescriptorTest, FreshHandlerKnowsNothingYet) {
  forge::WriteInfoXml(m_dir.path(), ClassicWith("com.a"));
  HuaweiBackupHandler h(P(m_dir.path()));
  EXPECT_EQ(h.m_backupDir, P(m_dir.path()));
  EXPECT_EQ(h.m_generation, BackupGeneration::kUnknown);
  EXPECT_EQ(h.m_keyIterations, 0);
  EXPECT_EQ(h.m_containerKind, ContainerKind::kUnknown);
  EXPECT_EQ(h.m_encryptType, 0);
  EXPECT_TRUE(h.m_modules.empty());  // construction reads nothing
  EXPECT_TRUE(h.m_moduleKeys.empty());
  EXPECT_EQ(h.m_productBrand, "");
}

TEST_F(LoadDescriptorTest, PicksTheDescriptorAndTheGeneration) {
  struct Case {
    const char* what;
    bool xml;
    bool json;
    bool loads;
    BackupGeneration generation;
    const char* module;  // expected in the table when it loads
  } cases[] = {
      {"both: classic wins", true, true, true, BackupGeneration::kClassic, "classic.module"},
      {"info.xml only", true, false, true, BackupGeneration::kClassic, "classic.module"},
      {".info.json only", false, true, true, BackupGeneration::kNext, "next.module"},
      {"neither", false, false, false, BackupGeneration::kUnknown, nullptr},
  };
  for (const Case& c : cases) {
    forge::TempDir dir;
    if (c.xml) forge::WriteInfoXml(dir.path(), ClassicWith("classic.module"));
    if (c.json) forge::WriteInfoJson(dir.path(), NextWith("next.module"));
    HuaweiBackupHandler h(P(dir.path()));
    EXPECT_EQ(h.LoadDescriptor(), c.loads) << c.what;
    EXPECT_EQ(h.m_generation, c.generation) << c.what;
    if (c.module != nullptr) {
      EXPECT_EQ(h.m_modules.size(), 1u) << c.what;
      EXPECT_NE(h.FindModule(c.module), nullptr) << c.what;
    }
  }
}

TEST_F(LoadDescriptorTest, BrokenInfoXmlFailsWithoutTryingInfoJson) {
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path& dir);
  } cases[] = {
      {"empty info.xml",
       [](const std::filesystem::path& d) { forge::WriteDescriptorFile(d / "info.xml", ""); }},
      {"not XML",
       [](const std::filesystem::path& d) { forge::WriteDescriptorFile(d / "info.xml", "{}"); }},
      {"info.xml is a folder",
       [](const std::filesystem::path& d) { std::filesystem::create_directory(d / "info.xml"); }},
  };
  for (const Case& c : cases) {
    forge::TempDir dir;
    c.make(dir.path());
    forge::WriteInfoJson(dir.path(), NextWith("next.module"));
    HuaweiBackupHandler h(P(dir.path()));
    EXPECT_FALSE(h.LoadDescriptor()) << c.what;
    EXPECT_EQ(h.m_generation, BackupGeneration::kUnknown) << c.what;
    EXPECT_TRUE(h.m_modules.empty()) << c.what;
    EXPECT_EQ(h.m_productBrand, "") << c.what << ": .info.json was read";
  }
}

TEST_F(LoadDescriptorTest, ReadableDescriptorWithoutModulesFailsButFixesTheGeneration) {
  {
    forge::TempDir dir;
    forge::InfoXml info;
    info.modules = {{"media.only", "", "", forge::kMediaTable}};  // dropped by the media rule
    forge::WriteInfoXml(dir.path(), info);
    HuaweiBackupHandler h(P(dir.path()));
    EXPECT_FALSE(h.LoadDescriptor());
    EXPECT_EQ(h.m_generation, BackupGeneration::kClassic);
    EXPECT_EQ(h.m_productBrand, "HUAWEI");  // the rest of the descriptor was read
  }
  {
    forge::TempDir dir;
    forge::WriteInfoJson(dir.path(), forge::InfoJson{});
    HuaweiBackupHandler h(P(dir.path()));
    EXPECT_FALSE(h.LoadDescriptor());
    EXPECT_EQ(h.m_generation, BackupGeneration::kNext);
  }
}

TEST_F(LoadDescriptorTest, LoadedTableIsKeptWithoutReadingAgain) {
  for (bool classic : {true, false}) {
    forge::TempDir dir;
    std::filesystem::path file = classic ? forge::WriteInfoXml(dir.path(), ClassicWith("m"))
                                         : forge::WriteInfoJson(dir.path(), NextWith("m"));
    HuaweiBackupHandler h(P(dir.path()));
    ASSERT_TRUE(h.LoadDescriptor());
    ASSERT_TRUE(std::filesystem::remove(file));
    // A descriptor of the other generation appearing now changes nothing either.
    if (classic)
      forge::WriteInfoJson(dir.path(), NextWith("other"));
    else
      forge::WriteInfoXml(dir.path(), ClassicWith("other"));
    EXPECT_TRUE(h.LoadDescriptor());
    EXPECT_EQ(h.m_generation, classic ? BackupGeneration::kClassic : BackupGeneration::kNext);
    EXPECT_EQ(h.m_modules.size(), 1u);
    EXPECT_NE(h.FindModule("m"), nullptr);
  }
}

}  // namespace
