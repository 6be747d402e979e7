// What the extraction takes from one element of a NEXT module's manage.json: its stored file's
// name, its recorded path, its recorded times and whether it is a tar the user kept. Taken out
// of the parsed element where the list is read, so that the thread walking the list holds no
// JSON tree.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

// A time of a stat record: tv_sec, a whole number of seconds from 0 up (an integer or a real
// without fraction; anything else is 0), and tv_nsec beside it, the nanoseconds within that
// second (0 when missing or not a whole number from 0 to 999999999). Kept as 64 bits: 32 would
// turn years after 2038 into 1901.
struct RecordedTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
};

// The recorded times: last write from st_mtim, last access from st_atim, each standing in for
// the other when its seconds are missing; none when neither records seconds.
struct RecordedTimes {
  bool set = false;
  RecordedTime modified, accessed;
};

struct NextListEntry {
  // "fileName" and "information"'s "path" are strings and "information" an object: an element
  // that is not so names no file.
  bool names = false;
  std::string fileName;  // as recorded (narrow text)
  std::string path;      // as recorded (UTF-8)
  RecordedTimes times;   // information.stat's st_atim and st_mtim
  bool userTar = false;  // "isUserTar" true (or "true"): a tar the user kept, never unpacked
};

NextListEntry NextListEntryOf(const Json::Value& element);
