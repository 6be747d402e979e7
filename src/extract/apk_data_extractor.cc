// Decrypted module data on disk: the APK data container (an SQLite database holding every file
// of an app as a path row and a run of data chunks) and archive files.
#include <sqlite3.h>

#include <errno.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/codepage.h"
#include "base/cpp_sqlite3.h"
#include "base/diag.h"
#include "base/fbase_map.h"
#include "base/run_items.h"
#include "core/huawei_backup_handler.h"
#include "extract/archive_extractor.h"
#include "extract/output_file.h"
#include "extract/output_paths.h"

namespace {

constexpr const char* kPathQuery = "select file_path,file_index from apk_file_info;";
constexpr const char* kDataQuery = "select file_index,file_length,file_data from apk_file_data;";
// Either name as anything but a plain table of stored columns: a view, a virtual table, or a
// table with a generated column (SQLite's own view of the schema, not sqlite_master's words).
constexpr const char* kShapeQuery =
    "select count(*) from pragma_table_list l where l.schema='main' and "
    "l.name in ('apk_file_info','apk_file_data') and (l.type<>'table' or exists "
    "(select 1 from pragma_table_xinfo(l.name) x where x.hidden in (2,3)));";

// The files of one container extraction, written one at a time. A file is counted once all of
// its chunks reached the disk. The chunks of one file are meant to be consecutive rows, but a
// file whose run is broken by other rows is taken up again where it left off, not restarted.
// A file that could not be written whole goes into `items` (when given) once, as failed.
class ContainerFiles {
 public:
  ContainerFiles(const FPath& root, RunItems* items, const FPath& moduleFile,
                 const ManifestTarget& manifest)
      : m_root(root), m_items(items), m_moduleFile(moduleFile), m_manifest(manifest) {}

  // Index of the open file; -1 when none is open.
  int OpenIndex() const { return m_index; }

  // Closes the open file and opens index's file at root/relative: new (replacing an older
  // file) the first time, for appending when this extraction met the index before.
  // `stored` is the path as the container holds it, for the report.
  bool Open(int index, const FPath& relative, const std::string& stored) {
    Finish(true);
    auto it = m_states.find(index);
    const bool again = it != m_states.end();
    errno = 0;
    m_file.RecordTo(m_manifest, m_moduleFile, stored);
    // Taken up again only while the name still leads to the file this extraction made.
    const bool opened = again ? m_file.Open(m_root, relative, true, it->second.device,
                                            it->second.inode)
                              : m_file.Open(m_root, relative, false);
    if (!opened) {
      // The writer refuses some names without a system error.
      Fail(index, relative, stored,
           errno != 0 ? SystemErrorText(errno) : std::string("refused by the output writer"));
      // The chunks of this visit are lost; a file already complete no longer is. A file never
      // opened stays incomplete, so a later run of its chunks cannot make it count.
      if (again) {
        MarkIncomplete(it->second.state);
      } else {
        m_states[index] = {State::Incomplete, 0, 0};
      }
      return false;
    }
    if (!again) m_file.Identity(&m_identity.device, &m_identity.inode);
    m_index = index;
    m_relative = relative;
    m_stored = stored;
    m_again = again;
    m_ok = true;
    m_error.clear();
    m_offset = 0;
    return true;
  }

  void Write(const unsigned char* data, int length) {
    if (m_index < 0 || !m_ok || length <= 0) return;
    errno = 0;
    m_ok =
        m_file.WriteAt(m_offset, reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    if (!m_ok) m_error = errno != 0 ? SystemErrorText(errno) : std::string("write failed");
    m_offset += static_cast<uint64_t>(length);
  }

  // Closes the open file; `complete` false when its remaining chunks can no longer be read, with
  // `why` telling the reason.
  void Finish(bool complete, const std::string& why = std::string()) {
    if (m_index < 0) return;
    errno = 0;
    const bool closed = m_file.Close();
    const bool ok = closed && m_ok && complete;
    if (!ok) {
      std::string reason = m_error;
      if (reason.empty() && !closed) reason = SystemErrorText(errno != 0 ? errno : EIO);
      if (reason.empty()) reason = why.empty() ? std::string("file data incomplete") : why;
      Fail(m_index, m_relative, m_stored, reason);
    }
    if (!m_again) {
      m_states[m_index] = {ok ? State::Complete : State::Incomplete, m_identity.device,
                           m_identity.inode};
      if (ok) ++m_written;
    } else if (!ok) {
      MarkIncomplete(m_states[m_index].state);
    }
    m_index = -1;
  }

  uint64_t Written() const { return m_written; }

 private:
  enum class State { Complete, Incomplete };
  struct Visited {
    State state;
    uint64_t device, inode;  // the file made for the index
  };
  struct {
    uint64_t device = 0, inode = 0;
  } m_identity;  // of the file opened first for the open index

  void MarkIncomplete(State& state) {
    if (state == State::Complete) --m_written;
    state = State::Incomplete;
  }

  void Fail(int index, const FPath& relative, const std::string& stored, std::string reason) {
    if (m_items == nullptr || !m_failed.insert(index).second) return;
    m_items->Add(RunItem::Kind::kFailed, FPath(m_root.Text(), relative), m_moduleFile, stored,
                 std::move(reason));
  }

  const FPath& m_root;
  RunItems* const m_items;
  const FPath m_moduleFile;
  const ManifestTarget m_manifest;
  OutputFile m_file;
  int m_index = -1;
  FPath m_relative;      // of the open file
  std::string m_stored;  // its path as stored
  std::string m_error;   // why a write of this visit failed
  bool m_again = false;  // the open file was met before
  bool m_ok = false;     // every write of this visit succeeded
  uint64_t m_offset = 0;
  uint64_t m_written = 0;
  std::unordered_map<int, Visited> m_states;
  std::unordered_set<int> m_failed;  // indexes already reported
};

uint64_t ExtractContainer(const FPath& dataPath, const FPath& outputFolder, const RunControl* run,
                          RunItems* items, const FPath& moduleFile,
                          const ManifestTarget& manifest) {
  ContainerFiles files(outputFolder, items, moduleFile, manifest);
  try {
    CppSQLite3DB db;
    db.Open(dataPath.ToUtf8().c_str());
    const std::string querying = WideToMultiByte(
        CodePage::Acp, MultiByteToWide(CodePage::Utf8, "正在查询文件信息...请稍等... \n"));
    DiagText(querying);

    // A phone stores both tables plainly. A view in their place may never end (a recursive
    // query), and a generated column yields bytes no file holds, so such a container is not read.
    {
      CppSQLite3Query shape = db.RunQuery(kShapeQuery);
      const bool plain = shape.IntColumn(0) == 0;
      shape.Finalize();
      if (!plain) throw CppSQLite3Exception(SQLITE_ERROR, "apk data tables are not plain tables");
    }

    // Index to stored path; the first path seen for an index wins.
    FBaseMap<int, FString> paths;
    {
      CppSQLite3Query rows = db.RunQuery(kPathQuery);
      for (; !rows.AtEnd(); rows.nextRow()) {
        const int index = rows.IntColumn(1);
        if (index == -1) continue;
        paths.Insert(index, FString(rows.TextColumn(0)));
      }
      rows.Finalize();
    }

    if (!paths.empty()) {
      std::unordered_set<int> passedOver;  // a broken run of chunks is reported once
      CppSQLite3Query rows = db.RunQuery(kDataQuery);
      for (; !rows.AtEnd(); rows.nextRow()) {
        const int index = rows.IntColumn(0);
        if (index != files.OpenIndex()) {
          files.Finish(true);
          // A stop request ends the container after the file just finished.
          if (run != nullptr && run->StopRequested()) break;
          const FString* stored = paths.Find(index);
          if (stored == nullptr) continue;
          // Sanitised, with backslashes as separators; a path that climbs out is refused.
          const FPath relative = FPath::FromUtf8(*stored);
          if (relative.HasDotDotComponent()) {
            if (items != nullptr && passedOver.insert(index).second) {
              items->Add(RunItem::Kind::kPassedOver, FPath(outputFolder.Text(), relative),
                         moduleFile, *stored, "name climbs out with ..");
            }
            continue;
          }
          if (!files.Open(index, relative, *stored)) continue;
        }
        int length = 0;
        const unsigned char* chunk = rows.BlobColumn(2, length);
        files.Write(chunk, length);
      }
      files.Finish(true);
      rows.Finalize();
    }
    db.Close();
  } catch (const CppSQLite3Exception& e) {
    // The rows after the fault are lost, so the file being written may lack its end.
    files.Finish(false, e.Message());
    DiagPrintf("%s \n", e.Message());
  }
  return files.Written();
}

}  // namespace

uint64_t ReadContainerEntries(const FPath& dataPath) {
  uint64_t files = 0;
  try {
    CppSQLite3DB db;
    db.Open(dataPath.ToUtf8().c_str());
    {
      CppSQLite3Query shape = db.RunQuery(kShapeQuery);
      const bool plain = shape.IntColumn(0) == 0;
      shape.Finalize();
      if (!plain) throw CppSQLite3Exception(SQLITE_ERROR, "apk data tables are not plain tables");
    }
    FBaseMap<int, FString> paths;
    {
      CppSQLite3Query rows = db.RunQuery(kPathQuery);
      for (; !rows.AtEnd(); rows.nextRow()) {
        const int index = rows.IntColumn(1);
        if (index != -1) paths.Insert(index, FString(rows.TextColumn(0)));
      }
      rows.Finalize();
    }
    // Every chunk is read as the extraction reads it; a file counts once, at its first chunk.
    std::unordered_map<int, bool> seen;
    CppSQLite3Query rows = db.RunQuery(kDataQuery);
    for (; !rows.AtEnd(); rows.nextRow()) {
      const int index = rows.IntColumn(0);
      int length = 0;
      rows.BlobColumn(2, length);
      if (paths.Find(index) != nullptr && seen.emplace(index, true).second) ++files;
    }
    rows.Finalize();
    db.Close();
  } catch (const CppSQLite3Exception& e) {
    DiagPrintf("%s \n", e.Message());
  }
  return files;
}

uint64_t HuaweiBackupHandler::ExtractDecryptedFile(const FPath& dataPath, const FPath& outputFolder,
                                                   const FString& moduleName) {
  if (m_containerKind == ContainerKind::kSqlite) {
    // The module file being extracted is the one the archive reader would name too.
    return ExtractContainer(dataPath, outputFolder, m_run, m_items, m_archiveExtractor->source,
                            m_manifest);
  }
  if (m_containerKind != ContainerKind::kStream) return 0;

  uint64_t written = 0;
  if (m_archiveExtractor->OpenFile(dataPath)) {
    written = ExtractArchiveEntries(ModuleFolderName(moduleName), outputFolder);
  }
  m_archiveExtractor->CloseArchive();
  return written;
}
