#pragma once
// Inside the library: the stored JSON line of an entry, built without a JSON
// document. A log call on a hot path cannot afford one; the bytes are exactly
// those encodeEntry (through vorne::json::write) gives for the same entry.
//
// A line is: "{\"time\":\"" + time text + "\"" + process fields + handle
// fields + entry fields (which close the object).

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace vorne::log::internal {

inline constexpr std::string_view kLineStart = "{\"time\":\"";
inline constexpr std::string_view kTimeEnd = "\"";

// "2024-05-01T10:00:00.000001Z": UTC, microseconds cut, not rounded.
inline constexpr std::size_t kTimeTextSize = 27;
void formatTime(const timespec& time, char (&text)[kTimeTextSize]);

// Appends `text` as the inside of a JSON string: the escapes json::write uses
// ("/" as "\/", control characters as \uXXXX), bytes that are not UTF-8 as U+FFFD.
void appendJsonString(std::string& out, std::string_view text);

// ",\"pid\":N,\"process\":\"name\"".
std::string processFields(pid_t pid, std::string_view process);

// ",\"subsystem\":\"s\",\"category\":\"c\"".
std::string handleFields(std::string_view subsystem, std::string_view category);

struct SignpostFields {
  SignpostKind kind;
  std::string_view name;
  SignpostId id;
};

// Appends ",\"type\":...,\"privacy\":...,\"message\":..." and the signpost
// members, then the closing brace.
void appendEntryFields(std::string& out, Type type, Privacy privacy, std::string_view message,
                       const std::optional<SignpostFields>& signpost);

}  // namespace vorne::log::internal
