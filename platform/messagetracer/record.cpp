/*
 * Turns one tracer record into its stored JSON line and back. encodeRecord builds the line from a
 * writer's alternating texts, decodeRecord checks a line's shape before filling a Record, and
 * recordJson rebuilds the object from a Record. The two builders add the same members in the same
 * order, so a decoded record writes back as the same line; a member added to one belongs in the
 * other too.
 */
#include "platform/messagetracer/record.h"

#include <cstdint>

namespace vorne::messagetracer {

using vorne::json::Json;

std::optional<std::string> Record::value(std::string_view key) const {
  for (const auto& [storedKey, storedValue] : values) {
    if (storedKey == key) return storedValue;
  }
  return std::nullopt;
}

std::string encodeRecord(std::string_view domain, int level, const std::vector<std::string>& keysAndValues,
                         vorne::Date time, pid_t pid, uid_t uid) {
  Json values = Json::object();
  // The bound is i + 1 so that an empty list does not wrap the unsigned size. Five texts give
  // pairs at 0 and 2; at 4 the test 5 < 5 fails and the last key is dropped.
  for (std::size_t i = 0; i + 1 < keysAndValues.size(); i += 2) values[keysAndValues[i]] = keysAndValues[i + 1];
  Json line = Json::object();
  line["time"] = vorne::json::dateText(time, 6);
  line["domain"] = std::string(domain);
  line["level"] = level;
  line["pid"] = static_cast<std::int64_t>(pid);
  line["uid"] = static_cast<std::uint64_t>(uid);
  line["values"] = std::move(values);
  return vorne::json::write(line);
}

std::optional<Record> decodeRecord(std::string_view line) {
  // With exceptions turned off, text that does not parse comes back as a discarded value instead
  // of throwing.
  const Json json = Json::parse(line, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  // contains() must come first: json is const, and reading a missing member of a const object with
  // [] is undefined.
  const auto text = [&](const char* member) { return json.contains(member) && json[member].is_string(); };
  const auto integer = [&](const char* member) { return json.contains(member) && json[member].is_number_integer(); };
  if (!text("time") || !text("domain") || !integer("level") || !integer("pid") || !integer("uid") ||
      !json.contains("values") || !json["values"].is_object()) {
    return std::nullopt;
  }
  Record record;
  record.time = json["time"].get<std::string>();
  record.domain = json["domain"].get<std::string>();
  record.level = json["level"].get<int>();
  record.pid = json["pid"].get<pid_t>();
  record.uid = json["uid"].get<uid_t>();
  for (const auto& [key, value] : json["values"].items()) {
    // One value that is not text rejects the whole line, not just that pair.
    if (!value.is_string()) return std::nullopt;
    record.values.emplace_back(key, value.get<std::string>());
  }
  return record;
}

Json recordJson(const Record& record) {
  Json values = Json::object();
  for (const auto& [key, value] : record.values) values[key] = value;
  Json json = Json::object();
  json["time"] = record.time;
  json["domain"] = record.domain;
  json["level"] = record.level;
  json["pid"] = static_cast<std::int64_t>(record.pid);
  json["uid"] = static_cast<std::uint64_t>(record.uid);
  json["values"] = std::move(values);
  return json;
}

}  // namespace vorne::messagetracer
