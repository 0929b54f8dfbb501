#pragma once
// The framework's logger over the unified log. Every message is one string
// argument; each call chooses whether it is public or private (private text is
// redacted when the log is read without asking for it).
//
// Loggers are used from any thread. The handle is set when the logger is
// made; replacing it with setLogger() while other threads write is not safe.

#include <memory>
#include <string>
#include <string_view>

#include "framework/runtime/logger/log_level.h"
#include "platform/log/log.h"

namespace valdrin {

// The unified log's handle for one (subsystem, category).
using VDLogHandle = std::shared_ptr<vorne::log::Log>;

// Subsystem of every framework component's logger.
inline constexpr const char* kFrameworkLogSubsystem = "com.orvel.ValdrinFramework.PluginAPI";
// Subsystem of the plugins' own loggers (category: the plugin's name).
inline constexpr const char* kPluginLogSubsystem = "com.orvel.ValdrinFramework.Plugin";

class VDLogger {
 public:
  // A logger of the framework subsystem with the given category.
  explicit VDLogger(const std::string& category);
  VDLogger(const std::string& subsystem, const std::string& category);
  // A logger writing to an existing handle; a null handle makes a silent logger.
  explicit VDLogger(VDLogHandle log);
  virtual ~VDLogger() = default;

  VDLogger(const VDLogger&) = default;
  VDLogger& operator=(const VDLogger&) = default;

  virtual VDLogHandle logger() const;
  virtual void setLogger(VDLogHandle log);

  // Every write does nothing when the handle is null.
  virtual void emit(std::string_view message, VDLogLevel level, bool isPublic);
  // Trace-level text is composed by callers but never written anywhere.
  virtual void trace(std::string_view message);
  virtual void debug(std::string_view message, bool isPublic);
  // Writes a fault entry, then ends the process abnormally.
  [[noreturn]] virtual void panic(std::string_view message, bool isPublic);
  virtual void critical(std::string_view message, bool isPublic);
  virtual void info(std::string_view message, bool isPublic);
  virtual void error(std::string_view message, bool isPublic);
  // Written as the error type: the unified log has no warning type.
  virtual void warning(std::string_view message, bool isPublic);
  virtual void notice(std::string_view message, bool isPublic);

  // Begin and end of an interval `name` on the handle's exclusive signpost
  // identifier (one interval of a name at a time, so begin and end pair by
  // name), with the message "enableTelemetry=YES". The logger keeps no
  // pairing state: an end without a begin is written as it is.
  virtual void signpostBegin(std::string_view name);
  virtual void signpostEnd(std::string_view name);

 protected:
  void write(vorne::log::Type type, std::string_view message, bool isPublic) const;

 private:
  VDLogHandle log_;
};

// The message of every framework signpost.
inline constexpr const char* kSignpostMessage = "enableTelemetry=YES";

}  // namespace valdrin

// Handles for the library's lower-level code (behaviour intake, SQLite layer):
// made once per process on first call and kept for its life.
extern "C" {
// Subsystem "com.orvel.valdrin", category "libValdrinPayloads".
vorne::log::Log* valdrinGetVDPLog(void);
// Subsystem "com.orvel.Valdrin", category "behavior".
vorne::log::Log* valdrinGetBehaviorLog(void);
}
