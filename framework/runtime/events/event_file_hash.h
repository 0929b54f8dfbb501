#pragma once
// The SHA-256 entries of events, bounded: making an event must not read a
// huge file planted to stall the plugin that reports it.

#include <cstdint>
#include <string>

#include "framework/files/path/path_protocols.h"
#include "framework/runtime/events/event_tessimar.h"

namespace valdrin {

// Files above this size are not hashed for an event. Malware executables and
// the files plugins remove are far smaller; 256 MiB is also the most the file
// API reads into memory, and it streams through SHA-256 in well under a
// second, so one event never holds a plugin run up for long.
inline constexpr std::int64_t kEventHashSizeLimit = std::int64_t{256} * 1024 * 1024;

// Sets `key` to the lower-case hex SHA-256 of the file. A file larger than
// kEventHashSizeLimit is not read: `key` is removed, as for a hash that
// throws, and the log says why (an event's keys are fixed, so the reason
// cannot travel in the payload).
void setFileHashEntry(VDPluginFileProtocol& file, const std::string& key, VDEventPayload& payload);

// The log line for a hash left out of an event because the file is larger
// than kEventHashSizeLimit; `file` names it as entries are named in logs.
void logSkippedHash(const std::string& file, const std::string& key);

}  // namespace valdrin
