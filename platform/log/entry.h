#pragma once
// One entry of the system log as a reader sees it, and its text forms: the
// JSON line stored in the file and the readable line shown to people.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace vorne::log {

// What a reader gets in place of private text it did not ask for.
inline constexpr const char* kRedactedText = "<private>";

struct Entry {
  std::string time;  // ISO-8601 UTC with microseconds
  std::int64_t pid = 0;
  std::string process;
  std::string subsystem;
  std::string category;
  Type type = Type::Default;
  Privacy privacy = Privacy::Public;
  std::string message;  // kRedactedText for private text the reader did not ask for
  std::optional<SignpostKind> signpost;
  std::string signpostName;
  SignpostId signpostId = 0;
  // Set by the reader for an entry from a users' log: the uid owning that file.
  // Everything else in such an entry is the user's own word.
  std::optional<uid_t> writerUid;
};

// "default", "debug", "info", "error", "fault".
std::string_view typeName(Type type);
std::optional<Type> typeFromName(std::string_view name);

// The stored line, without its line break. Members in this order: "time",
// "pid", "process", "subsystem", "category", "type", "privacy", "message",
// and for signposts "signpost" ("begin" or "end"), "signpost_name", "signpost_id".
// The writer's uid is not stored: the reader takes it from the file's owner.
std::string encodeEntry(const Entry& entry);

// The entry of one stored line, or std::nullopt when the line is not one.
// Private text is replaced by kRedactedText unless includePrivate is set.
std::optional<Entry> parseEntry(std::string_view line, bool includePrivate);

// One readable line: "[uid N] " for an entry from a users' log (first, where
// no text of the entry can push it aside), then time, process[pid], <type>,
// [subsystem:category] and the message (after "signpost begin|end <name>
// id=<id>" for a signpost). Control
// characters are escaped so that a message can neither break the line nor
// drive the terminal.
std::string formatEntry(const Entry& entry);

}  // namespace vorne::log
