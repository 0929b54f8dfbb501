#pragma once
// The plugins the service knows: one object per discovered executable, built
// from its manifest, immutable and shared by whoever holds it. Running one is
// the service's side of the plugin contract: one argument (the pipeline
// identifier), standard output logged, exit code = completion status.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/completion_status.h"
#include "common/run_enumerations.h"
#include "platform/values/file_url.h"
#include "platform/values/uuid.h"
#include "platform/values/value.h"
#include "service/plugins/plugin_launch.h"
#include "service/plugins/plugin_trust.h"

namespace valdrin::service {

// The most of a plugin's standard output that goes into the log line.
inline constexpr std::size_t kLoggedOutputLimit = 64 * 1024;

class ValdrinPlugin {
 public:
  virtual ~ValdrinPlugin() = default;
  virtual std::string description() const = 0;
  virtual const std::string& name() const = 0;
  // Runs the plugin for one pipeline and blocks until it has ended. The
  // observer learns the child's identity before the child runs.
  virtual ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, const LaunchObserver& observer) const = 0;
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline) const { return run(pipeline, {}); }
};

class ValdrinExecutablePlugin : public ValdrinPlugin {
 public:
  // From the manifest (the "Valdrin" dictionary); cannot fail.
  ValdrinExecutablePlugin(std::string name, vorne::Dictionary manifest, vorne::FileURL path,
                          std::shared_ptr<const ValdrinPluginTrust> trust = ValdrinPluginTrust::machine());
  // From a manifest kept in a separate property-list file; logs and throws
  // when the file cannot be read or holds no dictionary.
  ValdrinExecutablePlugin(std::string name, const vorne::FileURL& manifestFile, vorne::FileURL path,
                          std::shared_ptr<const ValdrinPluginTrust> trust = ValdrinPluginTrust::machine());

  // "<name> @ <url> [Periodic] Standard"
  std::string description() const override;
  const std::string& name() const override { return name_; }
  // Only the scanner and remediator kinds have families; asking the base
  // class is a programming error that ends the process.
  virtual std::vector<std::string> families() const;
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, const LaunchObserver& observer) const override;
  using ValdrinPlugin::run;

  const vorne::Dictionary& manifest() const { return manifest_; }
  const vorne::FileURL& path() const { return path_; }
  VDPluginPriority priority() const { return priority_; }
  const std::vector<VDPluginRunEvent>& runEvents() const { return runEvents_; }

 protected:
  // The strings of a list under `key` of the manifest; other entries skipped.
  std::vector<std::string> stringList(const std::string& key) const;

 private:
  std::string name_;
  vorne::Dictionary manifest_;
  vorne::FileURL path_;
  VDPluginPriority priority_;
  std::vector<VDPluginRunEvent> runEvents_;
  std::shared_ptr<const ValdrinPluginTrust> trust_;
};

class ValdrinRemediatorPlugin : public ValdrinExecutablePlugin {
 public:
  using ValdrinExecutablePlugin::ValdrinExecutablePlugin;
  // "RemediatesFamilies"
  std::vector<std::string> families() const override;
};

class ValdrinScannerPlugin : public ValdrinExecutablePlugin {
 public:
  using ValdrinExecutablePlugin::ValdrinExecutablePlugin;
  // "ScansForFamilies"
  std::vector<std::string> families() const override;
};

// A status the service makes itself: its code and nothing else (no
// description, no causes), as plugins and the scheduler expect of it.
ValdrinPluginCompletionStatus codeOnlyStatus(ValdrinPluginCompletionStatus::Code code);

// "ValdrinPluginCommon.ValdrinPluginCompletionStatus error 23", the form of a
// status that carries nothing but its code.
std::string genericStatusText(const ValdrinPluginCompletionStatus& status);

// A status's localised description: its own description text, or for a
// status without one the platform's generic sentence about an error of its
// domain and code.
std::string localizedDescription(const ValdrinPluginCompletionStatus& status);

}  // namespace valdrin::service
