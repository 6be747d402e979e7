// The checks a backup carries, seen from the command line: damaged files named and still
// written by `extract` (exit 3), a damaged password check overruled by the key trial, and
// `verify`, which writes nothing.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "forge/classic_backup.h"
#include "forge/damage.h"
#include "forge/descriptor_writer.h"
#include "forge/next_backup.h"
#include "forge/temp_dir.h"
#include "forge/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using clitest::LastLine;
using clitest::RunCli;
using forge::TarEntry;

// The password has a space and letters outside ASCII, so each run also shows that such bytes reach
// the key derivation unchanged through the environment.
constexpr char kPassword[] = "pässwörd 1";
const std::string kEnv = std::string("VANTORIX_PASSWORD=") + kPassword;
constexpr char kClassicModule[] = "com.example.parts";
constexpr char kNextModule[] = "com.example.next";

// Three tar parts of a GCM module; each entry's data begins 512 bytes into its part.
void WriteClassic(const fs::path& backup) {
  // The cases below rely on the names and sizes chosen here: stored paths, byte offsets and entry
  // counts in the expected output all follow from this plan.
  forge::ClassicBackup plan;
  plan.keys.password = kPassword;
  plan.encryptType = 1;
  forge::ClassicModule module{kClassicModule, forge::ClassicLayout::Parts, {}};
  // Parts count from 1, so part.2.tar holds files/p2.txt with the six bytes "part 2".
  for (int i = 1; i <= 3; ++i) {
    forge::ClassicFile part;
    part.name = "part." + std::to_string(i) + ".tar";
    part.payload = forge::ClassicPayload::Tar(
        {TarEntry::File("files/p" + std::to_string(i) + ".txt", "part " + std::to_string(i))});
    module.files.push_back(part);
  }
  plan.modules.push_back(module);
  // An APK data container of two files, the first in two chunks.
  forge::ApkDataContainer container;
  // The first number in each chunk ties it to a file of the info list: x.txt is "ab" plus "cd",
  // y.txt is "e". That makes one stored file with two entries, the "files checked 1" and "entries
  // read 2" expected of verify.
  container.info = {{1, "files/x.txt"}, {2, "files/y.txt"}};
  container.data = {{1, "ab", {}}, {1, "cd", {}}, {2, "e", {}}};
  // This module is added after the parts module, yet verify is expected to print it first.
  plan.modules.push_back(
      {"com.example.db", forge::ClassicLayout::Db, {{"", forge::ClassicPayload::Apk(container)}}});
  forge::WriteClassicBackup(backup, plan);
}

void WriteNext(const fs::path& backup) {
  forge::NextBackupPlan plan;
  plan.keys.password = kPassword;
  forge::NextModule module;
  module.moduleName = kNextModule;
  // fileName is the name in the backup and path the name on extraction:
  // files/app/com.example.next/f1 comes out as com.example.next/data/file1.txt.
  for (int i = 0; i < 3; ++i) {
    forge::NextListedFile file;
    file.fileName = "f" + std::to_string(i);
    file.path = "data/file" + std::to_string(i) + ".txt";
    file.data = "next file " + std::to_string(i);
    module.files.push_back(file);
  }
  plan.modules.push_back(module);
  forge::WriteNextBackup(backup, plan);
}

// One flipped byte in a stored file and its effect on the extracted tree. A case with an empty
// stored path is the control: nothing is flipped, and the run must exit 0 with nothing on standard
// error.
struct DamageCase {
  const char* what;
  bool next;
  std::string stored;  // the damaged file below the backup folder; empty: none
  // Signed, because the tag cases count back from the end of the file: -1 is the last byte.
  int64_t offset;
  // The written file whose bytes change with the damage, and the byte that flips.
  std::string changedFile;
  // Used only when changedFile is set.
  size_t changedAt;
};

// Offset 513 in part.2.tar is byte 1 of the entry's data, past the 512-byte header, so the 'a' of
// "part 2" (0x61) comes out as 0x60. In f1, offset 3 turns "next file 1" into "nexu file 1". A
// damaged tag changes no content, so those cases name no changed file and the tree must equal the
// sound one.
const DamageCase kDamageCases[] = {
    {"classic, sound", false, "", 0, "", 0},
    {"classic, a byte in the second tar part", false, "com.example.parts_appDataTar/part.2.tar",
     513, "com.example.parts/files/p2.txt", 1},
    {"classic, the tag of the last part", false, "com.example.parts_appDataTar/part.3.tar", -1,
     "", 0},
    {"NEXT, sound", true, "", 0, "", 0},
    {"NEXT, a byte in a file", true, "files/app/com.example.next/f1", 3,
     "com.example.next/data/file1.txt", 3},
    {"NEXT, the tag of manage.json", true, "files/app/com.example.next/manage.json", -2, "", 0},
};

// Each backup is extracted twice, first sound and then with one byte flipped. The first run
// supplies the expected tree, so the comparison shows that the damage alters the one byte and
// loses no file.
TEST(CliDamagedFiles, NamedWrittenAsBeforeAndExitThree) {
  for (const DamageCase& c : kDamageCases) {
    SCOPED_TRACE(c.what);
    forge::TempDir dir;
    const fs::path backup = dir / "backup";
    c.next ? WriteNext(backup) : WriteClassic(backup);
    const std::string module = c.next ? kNextModule : kClassicModule;

    // What a sound backup gives, against what the damaged one gives.
    const clitest::CliResult sound =
        RunCli({"extract", backup.string(), module, (dir / "sound").string()}, {kEnv});
    // Without a good first run there is nothing valid to compare with, so the test stops here.
    ASSERT_EQ(sound.exitCode, 0) << sound.out << sound.err;
    std::map<std::string, std::string> expected = forge::FilesUnder(dir / "sound");
    // The flip is made in place and has to come after the sound run, which reads the same folder.
    if (!c.stored.empty()) forge::FlipStoredByte(backup / c.stored, c.offset);
    if (!c.changedFile.empty()) {
      // The map's operator[] would add an empty string for a missing name, and the index on the
      // next line would then lie outside it.
      ASSERT_EQ(expected.count(c.changedFile), 1u);
      expected[c.changedFile][c.changedAt] ^= 0x01;
    }

    const clitest::CliResult r =
        RunCli({"extract", backup.string(), module, (dir / "out").string()}, {kEnv});
    EXPECT_EQ(forge::FilesUnder(dir / "out"), expected);
    // Damage shows in the exit code and on standard error; the closing line with its file count
    // stays the same.
    EXPECT_EQ(LastLine(r.out), LastLine(sound.out));
    if (c.stored.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    // The whole stream is compared, so the damaged file must be named exactly once, by its stored
    // path, and no other file may be reported.
    EXPECT_EQ(r.err, "校验失败（内容可能已损坏，仍已导出）：" + c.stored + "\n");
  }
}

// A password check value that does not match is not the last word: if the password still opens the
// backup's files, the run goes on with a notice. It exits 0, not 3, because no file's content
// failed its check.
TEST(CliDamagedFiles, DamagedCheckMsgIsOverruledByTheKeyTrial) {
  forge::TempDir dir;
  const fs::path backup = dir / "backup";
  WriteClassic(backup);
  std::string xml = clitest::ReadWholeFile(backup / "info.xml");
  const size_t at = xml.find("name=\"checkMsg\"><value String=\"");
  // The edit below indexes from this position, so a changed layout of info.xml must stop the test
  // here.
  ASSERT_NE(at, std::string::npos);
  // The value starts right behind the searched text, so this is its first character.
  char& digit = xml[at + std::string("name=\"checkMsg\"><value String=\"").size()];
  // The replacement differs from whatever was there, '0' becoming '1' and the rest '0', while the
  // length of the value stays the same.
  digit = digit == '0' ? '1' : '0';
  forge::WriteDescriptorFile(backup / "info.xml", xml);

  const clitest::CliResult r =
      RunCli({"extract", backup.string(), kClassicModule, (dir / "out").string()}, {kEnv});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(LastLine(r.out), "导出完毕，共导出3个文件！");
  EXPECT_EQ(r.err, "备份的密码校验值不符，但密码能解开备份的文件：已继续。\n");
  EXPECT_EQ(forge::FilesUnder(dir / "out").size(), 3u);
}

// One verify run over a whole backup. The expected output is compared in full, so a change to the
// wording or order of the lines has to be made here too.
struct VerifyCase {
  const char* what;
  bool next;
  std::string damaged;  // stored file below the backup folder; empty: sound
  int64_t offset;       // of the byte flipped in it
  std::string password;
  int exitCode;
  std::string out;  // the whole of standard output
};

TEST(CliVerify, ChecksEveryFileAndWritesNothing) {
  // A damaged file is still read to its end, so "entries read" matches the sound case while one
  // file moves from verified to damaged. Offset 1500 lies behind the tar header and the padded
  // data block (512 + 512 = 1024), so damage counts even where no extracted byte comes from. With
  // a wrong password the message replaces the module lines.
  const std::vector<VerifyCase> cases = {
      {"classic, sound", false, "", 0, kPassword, 0,
       "com.example.db: files checked 1, verified 1, damaged 0, unchecked 0, unreadable 0, "
       "entries read 2\n"
       "com.example.parts: files checked 3, verified 3, damaged 0, unchecked 0, unreadable 0, "
       "entries read 3\n"},
      {"classic, one part damaged", false, "com.example.parts_appDataTar/part.1.tar", 1500,
       kPassword, 3,
       "com.example.db: files checked 1, verified 1, damaged 0, unchecked 0, unreadable 0, "
       "entries read 2\n"
       "com.example.parts: files checked 3, verified 2, damaged 1, unchecked 0, unreadable 0, "
       "entries read 3\n"},
      {"classic, wrong password", false, "", 0, "wrong", 1, "备份密码错误，解压终止！\n"},
      {"classic, the container damaged", false, "com.example.db.db", 40, kPassword, 3,
       "com.example.db: files checked 1, verified 0, damaged 1, unchecked 0, unreadable 0, "
       "entries read 2\n"
       "com.example.parts: files checked 3, verified 3, damaged 0, unchecked 0, unreadable 0, "
       "entries read 3\n"},
      // The list and its three files.
      {"NEXT, sound", true, "", 0, kPassword, 0,
       "com.example.next: files checked 4, verified 4, damaged 0, unchecked 0, unreadable 0, "
       "entries read 3\n"},
      {"NEXT, a file damaged", true, "files/app/com.example.next/f2", 4, kPassword, 3,
       "com.example.next: files checked 4, verified 3, damaged 1, unchecked 0, unreadable 0, "
       "entries read 3\n"},
      {"NEXT, wrong password", true, "", 0, "wrong", 1, "备份密码错误，解压终止！\n"},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir dir;
    const fs::path backup = dir / "backup";
    c.next ? WriteNext(backup) : WriteClassic(backup);
    if (!c.damaged.empty()) forge::FlipStoredByte(backup / c.damaged, c.offset);
    // Both folders lie inside the test's own folder and are made before the snapshot, so anything
    // the run leaves in its working or temporary folder shows up as a change.
    fs::create_directories(dir / "cwd");
    fs::create_directories(dir / "tmp");
    // Taken after the deliberate flip, so that the damage itself is not reported as a change.
    const forge::TreeSnapshot before = forge::SnapshotTree(dir.path());

    const clitest::CliResult r =
        RunCli({"verify", backup.string(), "--all"},
               {"VANTORIX_PASSWORD=" + c.password, "TMPDIR=" + (dir / "tmp").string()},
               (dir / "cwd").string());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.damaged.empty() ? ""
                                       : "校验失败（内容可能已损坏，仍已导出）：" + c.damaged + "\n");
    // The working folder, the backup and the temporary folder are as they were; only the
    // temporary folder's time tells that the scratch folder was made and removed in it.
    forge::TreeSnapshot after = forge::SnapshotTree(dir.path());
    // Checked first, because operator[] below would otherwise create the entry and hide that the
    // folder is gone.
    ASSERT_EQ(after.count("tmp"), 1u);
    // Only the time is copied over; a file left inside tmp is still reported.
    after["tmp"].mtimeSec = before.at("tmp").mtimeSec;
    after["tmp"].mtimeNsec = before.at("tmp").mtimeNsec;
    EXPECT_EQ(forge::DescribeChanges(before, after), "");
  }
}

// A trailing newline adds no empty last line and empty text gives no lines, so for module output
// the size is the number of modules.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A module's line of the text form as the members its document object should have (numbers as
// a parsed document holds them).
Json::Value ModuleOfLine(const std::string& line) {
  Json::Value m(Json::objectValue);
  // Splits at the first ": ", so "com.example.db: files checked 1, ..." gives the entry
  // com.example.db. The line must contain that separator.
  const size_t colon = line.find(": ");
  m["entry"] = line.substr(0, colon);
  const std::string facts = line.substr(colon + 2);
  // A missing module has no counts at all. The equality check in the test then requires the
  // document's object to leave them out too.
  if (facts == "备份文件不存在") {
    m["found"] = false;
    return m;
  }
  int64_t checked = 0, verified = 0, damaged = 0, unchecked = 0, unreadable = 0, read = 0;
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // The counts start at zero, so a line that fails to parse still gives a defined object.
  EXPECT_EQ(std::sscanf(facts.c_str(),
                        "files checked %" SCNd64 ", verified %" SCNd64 ", damaged %" SCNd64
                        ", unchecked %" SCNd64 ", unreadable %" SCNd64 ", entries read %" SCNd64,
                        &checked, &verified, &damaged, &unchecked, &unreadable, &read),
            6)
      << line;
  m["found"] = true;
  // Signed on purpose: jsoncpp compares the type as well as the number, and its reader holds small
  // whole numbers as signed. An unsigned value here would never be equal.
  m["filesChecked"] = Json::Int64(checked);
  m["checks"]["verified"] = Json::Int64(verified);
  m["checks"]["damaged"] = Json::Int64(damaged);
  m["checks"]["unchecked"] = Json::Int64(unchecked);
  m["unreadable"] = Json::Int64(unreadable);
  m["entriesRead"] = Json::Int64(read);
  return m;
}

// Runs the same command in text form and with --json on one backup, rebuilds the expected objects
// from the text lines and compares them, so the two forms cannot drift apart.
TEST(CliVerify, JsonDocumentHoldsTheFactsOfTheLines) {
  struct Case {
    const char* what;
    bool next;
    std::string damaged;  // stored file below the backup folder; empty: sound
    int64_t offset;
    std::string password;
    std::string appType;  // empty: --all
    int exitCode;
    const char* outcome;
    const char* message;  // empty: the document has none
  };
  // A missing module is an outcome without a message: its text line goes through the module
  // comparison below like the others. Only the wrong-password cases carry a message and leave that
  // path early.
  const std::vector<Case> cases = {
      {"classic, sound", false, "", 0, kPassword, "", 0, "done", ""},
      {"classic, one part damaged", false, "com.example.parts_appDataTar/part.2.tar", 1500,
       kPassword, "", 3, "with-problems", ""},
      {"classic, one module", false, "com.example.db.db", 40, kPassword, "com.example.db", 3,
       "with-problems", ""},
      {"classic, no such module", false, "", 0, kPassword, "com.not.there", 1, "not-found", ""},
      {"classic, wrong password", false, "", 0, "wrong", "", 1, "wrong-password",
       "备份密码错误，解压终止！"},
      {"NEXT, a file damaged", true, "files/app/com.example.next/f0", 4, kPassword, "", 3,
       "with-problems", ""},
      {"NEXT, wrong password", true, "", 0, "wrong", "", 1, "wrong-password",
       "备份密码错误，解压终止！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge::TempDir dir;
    const fs::path backup = dir / "backup";
    c.next ? WriteNext(backup) : WriteClassic(backup);
    if (!c.damaged.empty()) forge::FlipStoredByte(backup / c.damaged, c.offset);
    std::vector<std::string> args{"verify", backup.string(), c.appType.empty() ? "--all" : c.appType};
    const std::vector<std::string> env{"VANTORIX_PASSWORD=" + c.password};
    // The text run goes first because --json is then appended to the same arguments.
    const clitest::CliResult text = RunCli(args, env);
    args.push_back("--json");
    const clitest::CliResult json = RunCli(args, env);
    EXPECT_EQ(text.exitCode, c.exitCode) << text.out << text.err;
    EXPECT_EQ(json.exitCode, c.exitCode) << json.out << json.err;
    // With --json, damaged files are named in the document only, even when the exit code is 3.
    EXPECT_EQ(json.err, "");

    Json::Value d;
    std::string errors;
    std::istringstream in(json.out);
    Json::CharReaderBuilder reader;
    // Standard output must be one document and nothing else; text after it makes the parse fail.
    reader["failIfExtra"] = true;
    ASSERT_TRUE(Json::parseFromStream(reader, in, &d, &errors)) << errors << json.out;
    EXPECT_EQ(d["outcome"], c.outcome);
    EXPECT_EQ(d["passwordCheckOverruled"], false);
    // With a message there are no module lines to compare: the text form prints just that message
    // and the document's module list is empty.
    if (*c.message != '\0') {
      EXPECT_EQ(d["message"], c.message);
      EXPECT_EQ(text.out, std::string(c.message) + "\n");
      EXPECT_EQ(d["modules"].size(), 0u);
      continue;
    }
    EXPECT_FALSE(d.isMember("message"));
    // Module by module the facts of the lines, and the damaged files of standard error.
    const std::vector<std::string> lines = Lines(text.out);
    // The loop below indexes both lists with one counter, so their sizes must agree first.
    ASSERT_EQ(d["modules"].size(), lines.size()) << text.out << json.out;
    const std::string damagedPrefix = "校验失败（内容可能已损坏，仍已导出）：";
    std::vector<std::string> damagedOnStderr;
    for (const std::string& line : Lines(text.err)) {
      // rfind with position 0 can match only at the start, so this is a test for the prefix. What
      // follows it is the stored path.
      ASSERT_EQ(line.rfind(damagedPrefix, 0), 0u) << line;
      damagedOnStderr.push_back(line.substr(damagedPrefix.size()));
    }
    std::vector<std::string> damagedInDocument;
    for (Json::ArrayIndex i = 0; i < lines.size(); ++i) {
      // A copy, because a member is removed from it before the comparison.
      Json::Value m = d["modules"][i];
      for (const Json::Value& file : m["damagedFiles"]) damagedInDocument.push_back(file.asString());
      // The counts are looked at only for a module that was found. On a non-const value,
      // operator[] adds a missing member as null, so reading "checks" of a missing module would
      // add it to m and break the comparison below.
      if (m["found"].asBool()) {
        EXPECT_EQ(m["damagedFiles"].size(), m["checks"]["damaged"].asUInt64()) << m;
      }
      // The text line does not carry the file names, so they are taken out here; they are compared
      // separately after the loop.
      m.removeMember("damagedFiles");
      EXPECT_EQ(m, ModuleOfLine(lines[i])) << lines[i];
    }
    // Compared as vectors, so the order of the names must agree as well.
    EXPECT_EQ(damagedInDocument, damagedOnStderr);
    EXPECT_EQ(damagedInDocument,
              c.damaged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.damaged});
  }
}

// Requests that verify cannot carry out, each run with and without --json. Wrong usage and a
// folder without a backup exit with 2; a module that is not in the backup exits with 1.
TEST(CliVerify, InputErrors) {
  forge::TempDir dir;
  const fs::path backup = dir / "backup";
  WriteClassic(backup);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* error;  // with --json: the document's "error", the message on standard error
  } cases[] = {
      {"neither an app type nor --all", {"verify", backup.string()}, 2,
       "verify: name one APP_TYPE or give --all"},
      {"both", {"verify", backup.string(), kClassicModule, "--all"}, 2,
       "verify: name one APP_TYPE or give --all"},
      {"no backup", {"verify", (dir / "none").string(), "--all"}, 2,
       "请选择包含info.xml或.info.json的备份目录！"},
      {"no such module", {"verify", backup.string(), "com.not.there"}, 1, nullptr},
  };
  for (const Case& c : cases) {
    const clitest::CliResult r = RunCli(c.args, {kEnv});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.out << r.err;
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const clitest::CliResult json = RunCli(args, {kEnv});
    EXPECT_EQ(json.exitCode, c.exitCode) << c.what << "\n" << json.out << json.err;
    Json::Value d;
    std::string errors;
    std::istringstream in(json.out);
    // Standard output must hold a document even when the arguments are refused.
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &d, &errors))
        << c.what << "\n" << json.out;
    if (c.error != nullptr) {
      EXPECT_EQ(d["error"], c.error) << c.what;
      // Unlike damaged files, an input error goes to both places: into the document and, as plain
      // text, to standard error.
      EXPECT_EQ(json.err, std::string(c.error) + "\n") << c.what;
    } else {
      EXPECT_EQ(d["outcome"], "not-found") << c.what;
      // The module asked for is still listed, marked as not found, so the list is not empty.
      EXPECT_EQ(d["modules"][0]["found"], false) << c.what;
    }
  }
}

}  // namespace
