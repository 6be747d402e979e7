// The private scratch file of the extraction: where it lies, who may read it, and that it and
// the folders made for it go away without taking anything else along.
#include "platform/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "forge/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::TempFile;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename());
  return names;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the way the decryption routine does: fopen "wb" on the path it is handed.
bool WriteLikeTheDecryptor(const fs::path& p, const std::string& data) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

mode_t Mode(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(TempFile, LivesInItsFolderPrivatelyAndLeavesNothingBehind) {
  struct Case {
    TempFile::Naming naming;
    bool visibleBeforeLink;
  } cases[] = {
      {TempFile::Naming::PreferUnnamed, false},  // ext4 and tmpfs take O_TMPFILE
      {TempFile::Naming::Named, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.visibleBeforeLink ? "named" : "unnamed");
    forge::TempDir tmp;
    const fs::path folder = tmp / "out" / "com.example.app";
    {
      TempFile temp;
      ASSERT_TRUE(temp.Create(folder, c.naming));
      EXPECT_EQ(Names(folder).size(), c.visibleBeforeLink ? 1u : 0u);
      EXPECT_EQ(temp.HasName(), c.visibleBeforeLink);

      ASSERT_TRUE(WriteLikeTheDecryptor(temp.Path(), "SQLite format 3"));
      EXPECT_EQ(ReadAll(temp.Path()), "SQLite format 3");

      ASSERT_TRUE(temp.Link());
      const std::set<std::string> names = Names(folder);
      ASSERT_EQ(names.size(), 1u);
      const std::string name = *names.begin();
      EXPECT_EQ(name[0], '.');
      EXPECT_EQ(temp.Path(), folder / name);
      EXPECT_EQ(Mode(folder / name), 0600u);
      EXPECT_EQ(ReadAll(folder / name), "SQLite format 3");
      // The journal files a read-only SQLite connection leaves beside a WAL database.
      std::ofstream(folder / (name + "-wal")) << "w";
      std::ofstream(folder / (name + "-shm")) << "s";
    }
    // Both folders were made for the file and are empty again; the existing one stays.
    EXPECT_FALSE(fs::exists(tmp / "out"));
    EXPECT_TRUE(fs::exists(tmp.path()));
  }
}

TEST(TempFile, RemovesOnlyWhatIsStillItsOwn) {
  forge::TempDir tmp;
  const fs::path folder = tmp / "out";
  fs::path name;
  {
    TempFile temp;
    ASSERT_TRUE(temp.Create(folder));
    ASSERT_TRUE(temp.Link());
    name = temp.Path();
    // An extracted file that happens to take the name (the archive writer unlinks and
    // recreates), and another file put into the folder meanwhile.
    fs::remove(name);
    std::ofstream(name) << "extracted";
    std::ofstream(folder / "a.txt") << "A";
  }
  EXPECT_EQ(ReadAll(name), "extracted");
  EXPECT_EQ(ReadAll(folder / "a.txt"), "A");
}

TEST(TempFile, FillFromReplacesTheContents) {
  forge::TempDir tmp;
  std::string source(3 * (1 << 20) + 17, '\0');
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 131 + i / 7);
  std::ofstream(tmp / "source.db", std::ios::binary) << source;

  TempFile temp;
  ASSERT_TRUE(temp.Create(tmp / "out"));
  ASSERT_TRUE(WriteLikeTheDecryptor(temp.Path(), std::string(5 << 20, 'x')));
  ASSERT_TRUE(temp.FillFrom(tmp / "source.db"));
  EXPECT_TRUE(ReadAll(temp.Path()) == source);
  EXPECT_FALSE(temp.FillFrom(tmp / "missing.db"));
}

TEST(TempFile, CreateFailsWhereNoFolderCanBe) {
  forge::TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  TempFile temp;
  EXPECT_FALSE(temp.Create(tmp / "file" / "out"));
  EXPECT_TRUE(temp.Path().empty());
  EXPECT_FALSE(temp.Link());
  EXPECT_EQ(Names(tmp.path()), std::set<std::string>{"file"});
}

}  // namespace
