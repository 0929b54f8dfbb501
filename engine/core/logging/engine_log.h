#pragma once
// The removal engine's logging entries and the module-wide values the engine
// utilities read. Structured records go to the message tracer, meant for
// machine collection; plain lines go to the general system log. Every text is
// data: nothing a caller passes is ever read as a format. Progress messages
// are discarded, so callers may pass any text at any time. None of these
// reports a failure: logging never stops the engine.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/values/file_url.h"

namespace valdrin::engine {

// Writes one record in `domain` at level 5. `keysAndValues` alternates key,
// value, key, value. A list that does not pair up, or one that cannot be
// copied for the call (memory exhausted), is dropped whole with one debugLog:
// a value never lands under another key.
void writeTracerRecord(std::string_view domain, const std::vector<std::string>& keysAndValues) noexcept;

// The bridge to the message tracer: the domain, level 5 and the list as given.
void tracerLog(std::string_view domain, const std::vector<std::string>& arguments) noexcept;

// A record in "com.orvel.znkv3.error" with "com.orvel.message.error" = message,
// then "err " + message in the general log.
void logError(std::string_view message) noexcept;

// The same as logError.
void logErrorMessage(std::string_view message) noexcept;

// An error of a family (or another context): the record holds context + ": " +
// message, the general log the message alone.
void logError(std::string_view context, std::string_view message) noexcept;

// The same record as logError(family, message); the general log gets the
// whole joined text.
void logRemediationError(std::string_view message, std::string_view family) noexcept;

// One (path or label, action text) pair of a check cycle.
using ActionRecord = std::pair<std::string, std::string>;

// The outcome of one check cycle of a family. Nothing for an empty list.
// Otherwise a counts record in "com.orvel.znkv3.completion" (errors_found:
// the "Delete failed" actions, files_found: all, files_removed: the "Delete"
// actions), a record in "com.orvel.znkv3.family" naming the family, and the
// general-log text "Found <family> infection.\n" followed by one
// "<path>: <action>\n" line per pair.
void reportFamilyResult(std::string_view familyName, const std::vector<ActionRecord>& records) noexcept;

// The URL's path as reports show it: inside a user's home folder under
// /Users (any folder name but "Shared") the home is "~" ("/Users/a/x" is
// "~/x", "/Users/a" is "~"); any other path in full.
std::string sanitizedPath(const vorne::FileURL& url);

// Discard their message: nothing is written anywhere.
void debugLog(std::string_view message) noexcept;
void verboseLog(std::string_view message) noexcept;

// "undefined": the permission text a file entry stores when none is given.
const std::string& defaultPermissionString();

// Whether the engine runs as root. The engine's entry sets it once at the
// start of a run, before any family runs; tests set it through the same setter.
bool runningAsRoot() noexcept;
void setRunningAsRoot(bool isRoot) noexcept;

}  // namespace valdrin::engine
