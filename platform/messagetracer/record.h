#pragma once
// One message-tracer record and its stored JSON line:
//
// {"time":"2024-05-01T10:00:00.000001Z","domain":"...","level":5,"pid":N,"uid":N,
//  "values":{"key":"value",...}}
//
// "values" keeps the keys in the order the writer gave them; a key given twice
// keeps its first place and its last value, as in any dictionary.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "platform/values/value.h"

namespace vorne::messagetracer {

struct Record {
  std::string time;  // ISO-8601 UTC with microseconds
  std::string domain;
  int level = 0;
  pid_t pid = 0;
  uid_t uid = 0;  // the writer's effective uid; for a users' file, that file's owner
  std::vector<std::pair<std::string, std::string>> values;

  // The value stored under `key`, if any.
  std::optional<std::string> value(std::string_view key) const;
};

// The stored line of a record (without the line break).
std::string encodeRecord(std::string_view domain, int level, const std::vector<std::string>& keysAndValues,
                         vorne::Date time, pid_t pid, uid_t uid);

// The record a stored line holds, or nothing for a line that is not one.
std::optional<Record> decodeRecord(std::string_view line);

// The JSON object of a record, as it is stored.
vorne::json::Json recordJson(const Record& record);

}  // namespace vorne::messagetracer
