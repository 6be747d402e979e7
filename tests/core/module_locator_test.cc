#include "core/module_locator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;

FPath P(const fs::path& p) { return FPath::FromAnsi(p.string()); }

// Lays out entries under `root`: a name ending in '/' is a folder, anything else a small file.
void Lay(const fs::path& root, const std::vector<std::string>& entries) {
  for (const std::string& e : entries) {
    if (!e.empty() && e.back() == '/') {
      fs::create_directories(root / e);
    } else {
      forge::WriteDescriptorFile(root / e, "part");
    }
  }
}

struct Case {
  const char* what;
  std::vector<std::string> entries;
  const char* expected;  // relative to the backup folder; "" for none
  bool isFolder;
};

void RunClassic(bool twin, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    forge::TempDir dir;
    Lay(dir.path(), c.entries);
    HuaweiBackupHandler h(P(dir.path()));
    h.m_generation = BackupGeneration::kClassic;
    bool isFolder = !c.isFolder;
    ::testing::internal::CaptureStdout();
    FPath found = LocateModule(h, "com.example.app", twin, &isFolder);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.what;
    std::string want = *c.expected ? (dir.path() / c.expected).string() : "";
    EXPECT_EQ(found.ToAnsi(), want) << c.what;
    EXPECT_EQ(isFolder, c.isFolder) << c.what;
  }
}

TEST(LocateModuleClassic, MainApp) {
  RunClassic(false, {
      {"parts folder wins over the tar",
       {"com.example.app_appDataTar/part.0", "com.example.app.tar"},
       "com.example.app_appDataTar", true},
      {"parts one level down in inner_main",
       {"com.example.app_appDataTar/inner_main/part.0", "com.example.app.tar"},
       "com.example.app_appDataTar/inner_main", true},
      {"empty parts folder falls through to the database",
       {"com.example.app_appDataTar/", "com.example.app.db"}, "com.example.app.db", false},
      {"parts folder with only an empty inner_main falls through to the tar",
       {"com.example.app_appDataTar/inner_main/", "com.example.app.tar", "com.example.app.db"},
       "com.example.app.tar", false},
      {"files nested deeper do not count",
       {"com.example.app_appDataTar/inner_main/deeper/part.0", "com.example.app.db"},
       "com.example.app.db", false},
      {"tar before database", {"com.example.app.db", "com.example.app.tar"},
       "com.example.app.tar", false},
      {"any entry named .tar counts", {"com.example.app.tar/"}, "com.example.app.tar", false},
      {"a file named _appDataTar is no parts folder",
       {"com.example.app_appDataTar", "com.example.app.db"}, "com.example.app.db", false},
      {"twin names are not the main app", {"com.example.app#TwinApp.tar"}, "", false},
      {"nothing", {"other.tar"}, "", false},
  });
}

TEST(LocateModuleClassic, TwinApp) {
  RunClassic(true, {
      {"twin tar", {"com.example.app#TwinApp.tar", "com.example.app#TwinApp.db"},
       "com.example.app#TwinApp.tar", false},
      {"twin database", {"com.example.app#TwinApp.db", "com.example.app.tar"},
       "com.example.app#TwinApp.db", false},
      {"parts folder and main tar: the tar",
       {"com.example.app_appDataTar/inner_twin/part.0", "com.example.app.tar"},
       "com.example.app.tar", false},
      {"parts folder without tar: inner_twin",
       {"com.example.app_appDataTar/inner_twin/part.0", "com.example.app_appDataTar/inner_main/p"},
       "com.example.app_appDataTar/inner_twin", true},
      {"inner_twin empty", {"com.example.app_appDataTar/inner_twin/"}, "", false},
      {"main parts only", {"com.example.app_appDataTar/part.0"}, "", false},
      {"tar without a parts folder is not the twin", {"com.example.app.tar"}, "", false},
      {"a file named _appDataTar opens the tar branch",
       {"com.example.app_appDataTar", "com.example.app.tar"}, "com.example.app.tar", false},
      {"main database is not the twin", {"com.example.app_appDataTar/", "com.example.app.db"},
       "", false},
  });
}

TEST(LocateModuleClassic, EmptyTwinNameLooksForTheBareTwinFiles) {
  // An empty module name still forms the twin names as one component.
  forge::TempDir dir;
  Lay(dir.path(), {"#TwinApp.db"});
  HuaweiBackupHandler h(P(dir.path()));
  h.m_generation = BackupGeneration::kClassic;
  bool isFolder = true;
  EXPECT_EQ(LocateModule(h, "", true, &isFolder).ToAnsi(), (dir.path() / "#TwinApp.db").string());
  EXPECT_FALSE(isFolder);

  forge::TempDir bare;
  HuaweiBackupHandler none(P(bare.path()));
  none.m_generation = BackupGeneration::kClassic;
  EXPECT_TRUE(LocateModule(none, "", true, &isFolder).empty());
}

TEST(LocateModuleClassic, EmptyMainNameNeverLooksBesideTheBackupFolder) {
  // "<backup>.tar" beside the folder must not be taken for the module of an empty name.
  forge::TempDir dir;
  std::filesystem::create_directory(dir.path() / "b");
  Lay(dir.path(), {"b.tar", "b_appDataTar/x", "b/.db"});
  HuaweiBackupHandler h(P(dir.path() / "b"));
  h.m_generation = BackupGeneration::kClassic;
  bool isFolder = true;
  EXPECT_EQ(LocateModule(h, "", false, &isFolder).ToAnsi(), (dir.path() / "b/.db").string());
  EXPECT_FALSE(isFolder);
}

class LocateModuleNext : public ::testing::Test {
 protected:
  void SetUp() override {
    forge::InfoJson info;
    info.modules = {{"com.a", "s", "i", "app", {}, {}, {}, {}},
                    {"com.untyped", "s", "i", "", {}, {}, {}, {}}};
    forge::WriteInfoJson(m_dir.path(), info);
    m_handler = std::make_unique<HuaweiBackupHandler>(P(m_dir.path()));
    ASSERT_TRUE(m_handler->LoadDescriptor());
    ASSERT_EQ(m_handler->m_generation, BackupGeneration::kNext);
  }
  struct Answer {
    std::string path;
    bool isFolder;
    std::string printed;
  };
  Answer Locate(const FString& name, bool twin = false) {
    bool isFolder = false;
    ::testing::internal::CaptureStdout();
    FPath p = LocateModule(*m_handler, name, twin, &isFolder);
    return {p.ToAnsi(), isFolder, ::testing::internal::GetCapturedStdout()};
  }
  std::string In(const std::string& rel) const { return (m_dir.path() / rel).string(); }

  forge::TempDir m_dir;
  std::unique_ptr<HuaweiBackupHandler> m_handler;
};

TEST_F(LocateModuleNext, ModuleFolderWithManageJson) {
  Lay(m_dir.path(), {"files/app/com.a/manage.json", "files/com.untyped/manage.json"});
  Answer a = Locate("com.a");
  EXPECT_EQ(a.path, In("files/app/com.a"));
  EXPECT_TRUE(a.isFolder);
  EXPECT_EQ(a.printed, "");
  // An empty module type puts the module straight under "files".
  Answer u = Locate("com.untyped");
  EXPECT_EQ(u.path, In("files/com.untyped"));
  EXPECT_EQ(u.printed, "");
}

TEST_F(LocateModuleNext, MissingPiecesAreReported) {
  Lay(m_dir.path(), {"files/app/com.other/manage.json", "files/com.untyped/data.bin"});
  struct Case {
    const char* name;
    std::string printed;
  } cases[] = {
      {"com.missing", "module not found(com.missing). \n"},
      {"com.a", "module path not exists(" + In("files/app/com.a") + "). \n"},
      {"com.untyped", "manage.json not exists(" + In("files/com.untyped/manage.json") + "). \n"},
  };
  for (const Case& c : cases) {
    Answer a = Locate(c.name);
    EXPECT_EQ(a.path, "") << c.name;
    EXPECT_TRUE(a.isFolder) << c.name << ": set before looking";
    EXPECT_EQ(a.printed, c.printed) << c.name;
  }
}

TEST_F(LocateModuleNext, TwinRequestFindsNothingSilently) {
  Lay(m_dir.path(), {"files/app/com.a/manage.json"});
  Answer a = Locate("com.a", true);
  EXPECT_EQ(a.path, "");
  EXPECT_FALSE(a.isFolder);
  EXPECT_EQ(a.printed, "");
}

TEST(LocateModuleOther, UnknownGenerationFindsNothing) {
  forge::TempDir dir;
  Lay(dir.path(), {"m_appDataTar/p", "m.tar", "m#TwinApp.tar", "files/app/m/manage.json"});
  for (int32_t generation : {-1, 2}) {
    HuaweiBackupHandler h(P(dir.path()));
    // 2 is no generation at all, as a damaged handler might hold.
    h.m_generation = static_cast<BackupGeneration>(generation);
    for (bool twin : {false, true}) {
      bool isFolder = true;
      ::testing::internal::CaptureStdout();
      EXPECT_TRUE(LocateModule(h, "m", twin, &isFolder).empty()) << generation;
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
      EXPECT_FALSE(isFolder);
    }
  }
}

}  // namespace
