#pragma once
// The logger of the plugin-dispatch service and the scheduler: a thin layer
// over the unified log that writes every message whole and public. Each level
// method goes through emit() (and log() through notice()), so a subclass that
// overrides emit() catches all output.
//
// A logger has no lock: its handle is set when it is made and only read after
// that; replacing it with setLogger() while other threads write is not safe.

#include <memory>
#include <string>
#include <string_view>

#include "platform/log/log.h"
#include "service/logger/log_level.h"

namespace valdrin::service {

using VDLogHandle = std::shared_ptr<vorne::log::Log>;

inline constexpr const char* kServiceLogSubsystem = "com.orvel.ValdrinFramework";
inline constexpr const char* kServiceLogCategory = "ValdrinPluginService";
// The message of every signpost.
inline constexpr const char* kSignpostMessage = "enableTelemetry=YES";

class VDLogger {
 public:
  VDLogger(const std::string& subsystem, const std::string& category);
  // A logger of the subsystem "com.orvel.ValdrinFramework".
  explicit VDLogger(const std::string& category);
  // A logger on an existing handle; a null handle makes a silent logger.
  explicit VDLogger(VDLogHandle log);
  virtual ~VDLogger() = default;

  VDLogger(const VDLogger&) = default;
  VDLogger& operator=(const VDLogger&) = default;

  virtual VDLogHandle logger() const;
  virtual void setLogger(VDLogHandle log);

  // One public entry of the level's type; nothing when the handle is null.
  virtual void emit(std::string_view message, VDLogLevel level);
  // Trace text is never written anywhere.
  virtual void trace(std::string_view message);
  virtual void debug(std::string_view message);
  // A fault entry, then abnormal end of the process.
  [[noreturn]] virtual void panic(std::string_view message);
  virtual void critical(std::string_view message);
  virtual void info(std::string_view message);
  virtual void error(std::string_view message);
  // The same entry type as error().
  virtual void warning(std::string_view message);
  virtual void notice(std::string_view message);
  virtual void log(std::string_view message);
  // Begin and end of the interval `name` on the exclusive signpost identifier
  // (intervals of one name never overlap, so begin and end pair by name).
  virtual void signpostBegin(std::string_view name);
  virtual void signpostEnd(std::string_view name);

 private:
  VDLogHandle log_;
};

// The program's shared logger (category "ValdrinPluginService"), made once on
// first use, safely when several threads ask first at the same time.
VDLogger& ValdrinLogger();

}  // namespace valdrin::service
