#include "extract/next_list_entry.h"

#include <cstring>

namespace {

// A member of an object; null when the value is no object or lacks the member (JsonCpp's
// member access would throw on other types).
const Json::Value* Member(const Json::Value& value, const char* name) {
  if (!value.isObject()) return nullptr;
  return value.find(name, name + std::strlen(name));
}

// The whole number a member holds within [0, limit]; 0 otherwise.
int64_t WholeNumber(const Json::Value* value, int64_t limit) {
  if (value == nullptr || !value->isInt64()) return 0;
  const int64_t n = value->asInt64();
  return n > 0 && n <= limit ? n : 0;
}

constexpr int64_t kMaxNanoseconds = 999999999;

RecordedTime RecordedTimeOf(const Json::Value& stat, const char* record) {
  const Json::Value* time = Member(stat, record);
  if (time == nullptr) return {};
  return {WholeNumber(Member(*time, "tv_sec"), INT64_MAX),
          WholeNumber(Member(*time, "tv_nsec"), kMaxNanoseconds)};
}

RecordedTimes TimesOf(const Json::Value& information) {
  RecordedTimes times;
  const Json::Value* stat = Member(information, "stat");
  if (stat == nullptr) return times;
  times.accessed = RecordedTimeOf(*stat, "st_atim");
  times.modified = RecordedTimeOf(*stat, "st_mtim");
  if (times.accessed.seconds == 0 && times.modified.seconds == 0) return times;
  if (times.modified.seconds == 0) times.modified = times.accessed;
  if (times.accessed.seconds == 0) times.accessed = times.modified;
  times.set = true;
  return times;
}

bool IsUserTar(const Json::Value& element) {
  const Json::Value* flag = Member(element, "isUserTar");
  if (flag == nullptr) return false;
  return (flag->isBool() && flag->asBool()) || (flag->isString() && flag->asString() == "true");
}

}  // namespace

NextListEntry NextListEntryOf(const Json::Value& element) {
  NextListEntry entry;
  const Json::Value* fileName = Member(element, "fileName");
  const Json::Value* information = Member(element, "information");
  const Json::Value* path = information ? Member(*information, "path") : nullptr;
  if (fileName == nullptr || !fileName->isString() || information == nullptr ||
      !information->isObject() || path == nullptr || !path->isString()) {
    return entry;
  }
  entry.names = true;
  entry.fileName = fileName->asString();
  entry.path = path->asString();
  entry.times = TimesOf(*information);
  entry.userTar = IsUserTar(element);
  return entry;
}
