#pragma once
// The unified log: handles per (subsystem, category) that record entries and
// signposts for the system log (root) or the writer's own users' log (anyone
// else), where every entry is one JSON line. A call costs the caller about a
// microsecond and its entry survives the writer being killed once it returns:
// the per-process segments of segment.h and README.md make both true.
// Messages are data: nothing here ever reads a message as a format.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorne::log {

enum class Type { Default, Debug, Info, Error, Fault };

// Private text is stored, and shown as "<private>" unless the reader asks for it.
enum class Privacy { Public, Private };

enum class SignpostKind { Begin, End };

using SignpostId = std::uint64_t;

// The identifier for intervals of one name that never overlap, so that a begin
// and an end pair by name alone.
inline constexpr SignpostId kExclusiveSignpostId = 0xFFFFFFFFFFFFFFFEull;

// Where processes running as root append their entries.
inline constexpr const char* kSystemLogPath = "/var/log/vorne/system.log";

// Where a process whose effective uid is not root appends its entries: its own
// "<uid>.log" in this folder, which root writers create. Root cannot be
// impersonated there: readers mark every entry from it with the writer's uid.
inline constexpr const char* kUserLogFolder = "/var/log/vorne/users";

// When set to a non-empty value, every entry is also printed to standard error
// in its readable form, for developers watching a program run.
inline constexpr const char* kMirrorVariable = "VORNE_LOG_STDERR";

class Log {
 public:
  Log(std::string subsystem, std::string category);

  // The handle with no subsystem and no category, for code that has no handle of its own.
  static std::shared_ptr<Log> defaultLog();

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // Appends one entry. A failure to write is swallowed: logging never fails
  // or stops its caller.
  void write(Type type, std::string_view message, Privacy privacy = Privacy::Public) const noexcept;

  // Appends one signpost (an entry of the default type) marking the begin or
  // end of the interval `name` with identifier `id`.
  void signpost(SignpostKind kind, std::string_view name, SignpostId id, std::string_view message = {},
                Privacy privacy = Privacy::Public) const noexcept;

 private:
  std::string subsystem_;
  std::string category_;
  std::string storedFields_;  // subsystem and category as every line of this handle stores them
};

// The file entries currently go to: unless redirected, kSystemLogPath for root
// and "<kUserLogFolder>/<euid>.log" for anyone else.
std::string destination();

// Sends this process's entries, whatever its uid, to the one file `path` (its
// folder must exist); an empty path drops them; std::nullopt returns them to
// the system log and the users' logs. Host tests use it (through vorne::log::testing, which drops
// entries outside a CapturedLog) because they must never write the host's
// /var/log; children forked afterwards inherit the redirection.
void setDestinationForTesting(std::optional<std::string> path);

}  // namespace vorne::log
