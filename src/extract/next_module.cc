#include "extract/next_module.h"

#include <fnmatch.h>
#include <json/json.h>

#include <cstring>
#include <string>

#include "base/codepage.h"
#include "base/diag.h"
#include "crypto/file_decryptor.h"
#include "descriptors/json_file.h"
#include "extract/archive_extractor.h"

namespace {

// Listed files with names like this are tar parts, unpacked beside themselves.
constexpr char kTarPartPattern[] = "part.*.tar";

// A member of an object; null when the value is no object or lacks the member (JsonCpp's
// member access would throw on other types).
const Json::Value* Member(const Json::Value& value, const char* name) {
  if (!value.isObject()) return nullptr;
  return value.find(name, name + std::strlen(name));
}

// tv_sec of a stat time record: a whole number of seconds from 0 up, as an integer or a real
// without fraction; anything else is 0. Kept as 64 bits: 32 would turn years after 2038 into
// 1901.
int64_t RecordedSeconds(const Json::Value& stat, const char* record) {
  const Json::Value* time = Member(stat, record);
  const Json::Value* seconds = time ? Member(*time, "tv_sec") : nullptr;
  if (seconds == nullptr || !seconds->isInt64()) return 0;
  const int64_t s = seconds->asInt64();
  return s > 0 ? s : 0;
}

bool HasDotDotComponent(const std::u16string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find(u'/', start);
    if (slash == std::u16string::npos) slash = text.size();
    if (text.compare(start, slash - start, u"..") == 0) return true;
    start = slash + 1;
  }
  return false;
}

// A listed name that would reach outside the module folder: absolute (after sanitising '\'
// into '/'), with a drive prefix, or climbing with "..".
bool LeavesFolder(const FPath& name) {
  const std::u16string& text = name.Text();
  if (!text.empty() && text.front() == u'/') return true;
  if (text.size() >= 2 && text[1] == u':') return true;
  return HasDotDotComponent(text);
}

bool IsTarPartName(const FPath& fileName) {
  return fnmatch(kTarPartPattern, fileName.ToUtf8().c_str(), 0) == 0;
}

// Gives the file its recorded times: last write from st_mtim, last access from st_atim, each
// standing in for the other when missing; nothing when neither is recorded.
void ApplyRecordedTimes(const FPath& file, const Json::Value& information) {
  const Json::Value* stat = Member(information, "stat");
  if (stat == nullptr) return;
  int64_t accessed = RecordedSeconds(*stat, "st_atim");
  int64_t modified = RecordedSeconds(*stat, "st_mtim");
  if (accessed == 0 && modified == 0) return;
  if (modified == 0) modified = accessed;
  if (accessed == 0) accessed = modified;
  file.SetFileTimes(modified, modified, accessed);
}

}  // namespace

uint64_t ExtractNextModule(HuaweiBackupHandler& handler, const FString& moduleName,
                           const FPath& outputFolder) {
  if (!handler.LoadDescriptor()) return 0;
  const HuaweiBackupHandler::HWBACKUP_MODULEINFO* module = handler.FindModule(moduleName);
  if (module == nullptr) {
    DiagPrintf("module not found(%s). \n", moduleName.c_str());
    return 0;
  }

  FPath folder = handler.m_backupDir;
  folder.Append("files");
  folder.Append(module->moduleType);
  folder.Append(moduleName);
  if (folder.empty() || !folder.Exists()) {
    DiagPrintf("module path not exists(%s). \n", folder.ToAnsi().c_str());
    return 0;
  }
  FPath source = folder;
  source.Append("manage.json");
  if (!source.Exists()) {
    DiagPrintf("manage.json not exists(%s). \n", source.ToAnsi().c_str());
    return 0;
  }

  FPath moduleOut = outputFolder;
  moduleOut.Append(moduleName);
  FPath listCopy = moduleOut;
  listCopy.Append("manage.json");
  listCopy.CreateParentDirs();
  if (DecryptModuleFile(handler, source, listCopy, moduleName, true, ChunkSink()) != 1) {
    DiagPrintf("manage.json decrypt err(%s). \n", source.ToAnsi().c_str());
    return 0;
  }
  const Json::Value list = ReadJsonFile(listCopy);
  if (!list.isArray()) {
    DiagPrintf("manage.json parser err(%s). \n", listCopy.ToAnsi().c_str());
    ++handler.m_passwordFailures;
    return 0;
  }

  uint64_t written = 0;
  for (const Json::Value& element : list) {
    const Json::Value* fileName = Member(element, "fileName");
    const Json::Value* information = Member(element, "information");
    const Json::Value* path = information ? Member(*information, "path") : nullptr;
    if (fileName == nullptr || !fileName->isString() || information == nullptr ||
        !information->isObject() || path == nullptr || !path->isString()) {
      continue;
    }

    // The stored file, as the system's narrow conversion names it, and only inside the folder.
    FPath storedName(MultiByteToWide(CodePage::Acp, fileName->asString()));
    storedName.Sanitize();
    if (storedName.empty() || LeavesFolder(storedName)) continue;
    FPath input = folder;
    input.Append(storedName);
    if (!input.Exists()) continue;

    const FPath relative = FPath::FromUtf8(path->asString());
    if (HasDotDotComponent(relative.Text())) continue;
    FPath output = moduleOut;
    output.Append(relative);

    output.CreateParentDirs();
    if (DecryptModuleFile(handler, input, output, moduleName, true, ChunkSink()) != 1) {
      DiagPrintf("file(%s) decrypt err. \n", input.ToAnsi().c_str());
      continue;
    }
    ApplyRecordedTimes(output, *information);
    ++written;
    if (IsTarPartName(input.FileName())) written += ExtractTarFile(output, moduleOut);
  }
  return written;
}
