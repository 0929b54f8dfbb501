/*
 * Copies a process's pid, name and, where it can be read, executable path once at construction,
 * then builds JSON from those copies alone, so a record can still be written after the process is
 * gone.
 */
#include "framework/system/process/process_encoder.h"

#include <exception>

#include "framework/system/process/file_entries.h"

namespace valdrin {

VDProcessEncoder::VDProcessEncoder(VDProcessProtocol& process) : pid(process.getPid()), name(process.getName()) {
  try {
    const auto executable = process.getExecutable();
    if (executable) executable_path = processFileEntries()->pathOf(*executable);
  } catch (const std::exception&) {
    // Telemetry goes out without the path rather than not at all.
  }
}

vorne::json::Json VDProcessEncoder::toJson() const {
  vorne::json::Json json = vorne::json::Json::object();
  json[keyText(CodingKey::pid)] = pid;
  json[keyText(CodingKey::name)] = name;
  if (executable_path) json[keyText(CodingKey::executable_path)] = *executable_path;
  return json;
}

std::string_view VDProcessEncoder::keyText(CodingKey key) {
  switch (key) {
    case CodingKey::pid: return "pid";
    case CodingKey::name: return "name";
    case CodingKey::executable_path: return "executable_path";
  }
  return "";
}

// Looks for the text by comparing it with keyText() of each key. A new key must go into this list
// as well as the switch, or its text is not found.
std::optional<VDProcessEncoder::CodingKey> VDProcessEncoder::keyFromText(std::string_view text) {
  for (CodingKey key : {CodingKey::pid, CodingKey::name, CodingKey::executable_path}) {
    if (keyText(key) == text) return key;
  }
  return std::nullopt;
}

}  // namespace valdrin
