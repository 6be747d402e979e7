// A decrypted manage.json read for what the extraction uses must show what JsonCpp's tree of
// the whole text shows of those members, damaged lists above all, with the same messages.
#include "extract/next_file_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "descriptors/descriptor_bytes.h"
#include "descriptors/json_file.h"
#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

// A container where the extraction reads a scalar counts only as what it is.
Json::Value Scalar(const Json::Value& v) {
  if (v.isObject()) return "<object>";
  if (v.isArray()) return "<array>";
  return v;
}

// The members the extraction reads, where they are present.
Json::Value Used(const Json::Value& list) {
  if (!list.isArray()) return Scalar(list);
  Json::Value out(Json::arrayValue);
  for (const Json::Value& e : list) {
    Json::Value u(Json::objectValue);
    if (!e.isObject()) {
      out.append(Scalar(e));
      continue;
    }
    for (const char* name : {"fileName", "isUserTar"}) {
      if (e.isMember(name)) u[name] = Scalar(e[name]);
    }
    if (e.isMember("information")) {
      const Json::Value& info = e["information"];
      u["information"] = Scalar(info);
      if (info.isObject()) {
        Json::Value i(Json::objectValue);
        if (info.isMember("path")) i["path"] = Scalar(info["path"]);
        if (info.isMember("stat")) {
          const Json::Value& stat = info["stat"];
          i["stat"] = Scalar(stat);
          if (stat.isObject()) {
            Json::Value s(Json::objectValue);
            for (const char* record : {"st_atim", "st_mtim"}) {
              if (!stat.isMember(record)) continue;
              const Json::Value& t = stat[record];
              s[record] = Scalar(t);
              if (!t.isObject()) continue;
              Json::Value times(Json::objectValue);
              for (const char* part : {"tv_sec", "tv_nsec"}) {
                if (t.isMember(part)) times[part] = Scalar(t[part]);
              }
              s[record] = times;
            }
            i["stat"] = s;
          }
        }
        u["information"] = i;
      }
    }
    out.append(u);
  }
  return out;
}

struct Read {
  std::string used;
  std::string printed;
};

TEST(ReadNextFileList, ShowsWhatTheWholeTreeShowsOfTheMembersUsed) {
  const std::string sample =
      "[{\"fileName\": \"f1\", \"information\": {\"path\": \"a/b.txt\", \"mode\": 420,\n"
      "   \"stat\": {\"st_size\": 5, \"st_atim\": {\"tv_sec\": 1, \"tv_nsec\": 2, \"x\": [3]},\n"
      "     \"st_mtim\": {\"tv_nsec\": 4, \"tv_sec\": 5.0}, \"st_ctim\": {\"tv_sec\": 6}}},\n"
      "  \"hash\": \"abc\", \"isUserTar\": \"true\"},\n"
      " {\"information\": {\"stat\": [1], \"path\": {\"p\": 1}}, \"fileName\": [\"f2\"]},\n"
      " 7, \"text\", {\"fileName\": \"f3\", \"information\": \"i\", \"fileName\": \"f4\"},\n"
      " {\"fileName\": \"part.1.tar\", \"information\": {\"path\": \"t/part.1.tar\"}}]\n";
  forge::TempDir tmp;
  const auto read = [&tmp](const std::string& text, bool whole) {
    forge::WriteDescriptorFile(tmp / "manage.json", text);
    const FPath path = FPath::FromAnsi((tmp / "manage.json").string());
    ::testing::internal::CaptureStdout();
    const Json::Value list = whole ? ReadJsonFile(path, kFileListMaxBytes)
                                   : ReadNextFileList(path, kFileListMaxBytes);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    return Read{Json::FastWriter().write(Used(list)), printed};
  };
  const auto compare = [&read](const std::string& text, const std::string& what) {
    const Read whole = read(text, true);
    const Read taken = read(text, false);
    ASSERT_EQ(taken.used, whole.used) << what;
    ASSERT_EQ(taken.printed, whole.printed) << what;
  };
  compare(sample, "the sample");
  compare("{\"fileName\": \"f\"}", "an object, not a list");
  compare("[]", "an empty list");
  for (size_t n = 0; n < sample.size(); n += 5) {
    compare(sample.substr(0, n), "cut at " + std::to_string(n));
  }
  for (size_t i = 0; i < sample.size(); i += 3) {
    for (char c : std::string("\"{},:")) {
      std::string changed = sample;
      changed[i] = c;
      compare(changed, "byte " + std::to_string(i) + " as " + c);
    }
  }
}

}  // namespace
