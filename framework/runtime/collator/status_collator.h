#pragma once
// Collects the statuses a plugin run reports (detections, removals that
// worked or failed) and merges them into the run's final status.

#include <functional>
#include <string>
#include <vector>

#include "common/completion_status.h"
#include "framework/runtime/logger/logger.h"
#include "platform/values/file_url.h"

namespace valdrin {

class BehaviorEvent;

// The endpoint-security malware-detected notification: signature version,
// malware identifier, incident identifier, path.
using VDDetectionNotifier =
    std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)>;

class VDPluginStatusCollator {
 public:
  // Notifications go to the soft-linked endpoint-security service.
  VDPluginStatusCollator();
  // Notifications go to `notifier` (tests).
  explicit VDPluginStatusCollator(VDDetectionNotifier notifier);
  virtual ~VDPluginStatusCollator() = default;

  std::vector<ValdrinPluginCompletionStatus> statuses;
  VDLogger logger{"PluginStatusCollator"};

  virtual void report(const ValdrinPluginCompletionStatus& status);
  // Adds nothing and sends nothing.
  virtual void report(const ValdrinPluginCompletionStatus& status, const BehaviorEvent& event);
  // Appends the status; a detection (21) also raises the endpoint-security
  // notification for the path.
  virtual void report(const ValdrinPluginCompletionStatus& status, const vorne::FileURL& detectedPath);
  // The merge of every reported status; `statuses` stays as it is.
  virtual ValdrinPluginCompletionStatus finalStatus();
  // Runs the action and appends 23 "Success - <name>", or 24
  // "Failure - <name> - Error: <error>" when it throws; the error goes no further.
  virtual void remediate(const std::string& name, const std::function<void()>& action);
  // Each action in turn as "<name> [i/N]", all of them whatever the others did.
  virtual void remediate(const std::string& name, const std::vector<std::function<void()>>& actions);

  // The merged code of a list of statuses (also the multi-plugin merge).
  static ValdrinPluginCompletionStatus::Code mergedCode(const std::vector<ValdrinPluginCompletionStatus>& statuses);

 private:
  VDDetectionNotifier notifier_;
};

}  // namespace valdrin
