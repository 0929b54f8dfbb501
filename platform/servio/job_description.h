#pragma once
// A job as servio runs it, checked from its property list. The whole
// dictionary is kept (keys servio does not use stay in the record).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/values/value.h"

namespace vorne::servio {

struct JobDescription {
  std::string label;
  std::string program;                 // absolute path of an existing file
  std::vector<std::string> arguments;  // the argument vector, argv[0] first
  std::optional<std::string> userName;
  bool runAtLoad = false;
  bool keepAlive = false;
  bool offersServices = false;         // names at least one Qrel service
  std::vector<std::string> serviceNames;  // the Qrel service names it offers
  std::optional<std::int64_t> startInterval;  // seconds
  std::map<std::string, std::string> environment;
  Dictionary dictionary;
};

// The description, or why the dictionary is no job servio can run.
std::variant<JobDescription, std::string> describeJob(const Value& plist);

}  // namespace vorne::servio
