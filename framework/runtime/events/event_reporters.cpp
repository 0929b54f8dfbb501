/*
 * Turns events made by a factory into the small report objects that the file, process and job
 * layers use, so that those layers can send analytics through an installed function. A public
 * function here returns a closure holding a share of the factory. Calling the closure with a path
 * entry, process or job makes one event about it and wraps that event in a report. The caller sets
 * an action or status on the report and then calls send(), and these calls are forwarded to the
 * event. The event's pointer to its subject may not own it, so a report must not outlive the
 * subject.
 */
#include "framework/runtime/events/event_reporters.h"

#include "framework/files/path/plugin_path.h"

namespace valdrin {
namespace {

KorvathPathEventAction pathAction(VDPathEventAction action) {
  switch (action) {
    case VDPathEventAction::PathDelete: return KorvathPathEventAction::PathDelete;
    case VDPathEventAction::SignatureHit: return KorvathPathEventAction::SignatureHit;
    case VDPathEventAction::Report: return KorvathPathEventAction::Report;
  }
  // A value that matches no case falls back to Report, so it is not passed off as a deletion or a
  // signature hit.
  return KorvathPathEventAction::Report;
}

class PathEventReport : public VDPathEventReport {
 public:
  explicit PathEventReport(std::shared_ptr<KorvathPathEventProtocol> event) : event_(std::move(event)) {}
  void setAction(VDPathEventAction action) override { event_->setAction(pathAction(action)); }
  void setStatus(const ValdrinPluginCompletionStatus& status) override { event_->setStatus(status); }
  void send() override { event_->send(); }

 private:
  std::shared_ptr<KorvathPathEventProtocol> event_;
};

class TerminateEventReport : public VDProcessKillReport {
 public:
  explicit TerminateEventReport(std::shared_ptr<KorvathProcessEventProtocol> event) : event_(std::move(event)) {
    // Set once here, since a kill report forwards a status but no action.
    event_->setAction(KorvathProcessEventAction::Terminate);
  }
  void setStatus(const ValdrinPluginCompletionStatus& status) override { event_->setStatus(status); }
  void send() override { event_->send(); }

 private:
  std::shared_ptr<KorvathProcessEventProtocol> event_;
};

class JobEventReport : public VDServioJobReport {
 public:
  explicit JobEventReport(std::shared_ptr<KorvathLaunchDaemonAgentEventProtocol> event) : event_(std::move(event)) {}
  void setAction(VDServioJobAction action) override { event_->setAction(eventAction(action)); }
  void setStatus(const ValdrinPluginCompletionStatus& status) override { event_->setStatus(status); }
  void send() override { event_->send(); }

 private:
  static KorvathLaunchDaemonAgentEventAction eventAction(VDServioJobAction action) {
    switch (action) {
      case VDServioJobAction::Unload: return KorvathLaunchDaemonAgentEventAction::Unload;
      case VDServioJobAction::RemovePlist: return KorvathLaunchDaemonAgentEventAction::RemovePlist;
      case VDServioJobAction::RemoveExecutable: return KorvathLaunchDaemonAgentEventAction::RemoveExecutable;
      case VDServioJobAction::Report: return KorvathLaunchDaemonAgentEventAction::Report;
    }
    return KorvathLaunchDaemonAgentEventAction::Report;
  }

  std::shared_ptr<KorvathLaunchDaemonAgentEventProtocol> event_;
};

// The entry the seam hands over, shared with its owner when it has one. The
// seams' callers (deletion, uploadMetadata) hold their report only while they
// run, so an entry without an owner outlives its event all the same.
std::shared_ptr<VDPluginPathProtocol> sharedEntry(VDPluginPathProtocol& entry) {
  // Typed as void because only the share in ownership matters; the address comes from `entry`
  // below.
  std::shared_ptr<void> owner;
  // weak_from_this().lock() gives null for a path that no shared_ptr holds, such as one on the
  // stack, where shared_from_this() would throw.
  if (auto* path = dynamic_cast<VDPluginPath*>(&entry)) owner = path->weak_from_this().lock();
  // The aliasing constructor pairs the owner with the entry's address. With an empty owner the
  // result is still non-null, but it has a use count of 0 and does not delete the entry.
  return std::shared_ptr<VDPluginPathProtocol>(owner, &entry);
}

}  // namespace

VDPathEventReporter pathEventReporter(std::shared_ptr<ValdrinPluginAPIEventsProtocol> factory) {
  return [factory = std::move(factory)](VDPluginPathProtocol& entry) -> std::shared_ptr<VDPathEventReport> {
    return std::make_shared<PathEventReport>(factory->getPathEvent(sharedEntry(entry)));
  };
}

VDProcessKillReporter terminateEventReporter(std::shared_ptr<ValdrinPluginAPIEventsProtocol> factory) {
  return [factory = std::move(factory)](VDProcessProtocol& process) -> std::shared_ptr<VDProcessKillReport> {
    // kill() holds its report only while it runs: the process outlives the
    // event without being owned by it.
    return std::make_shared<TerminateEventReport>(
        factory->getProcessEvent(std::shared_ptr<VDProcessProtocol>(std::shared_ptr<void>(), &process)));
  };
}

VDServioJobReporter jobEventReporter(std::shared_ptr<ValdrinPluginAPIEventsProtocol> factory) {
  return [factory = std::move(factory)](ValdrinServioDaemonAgentProtocol& job) -> std::shared_ptr<VDServioJobReport> {
    // A job operation holds its report only while it runs, as kill() does.
    auto event = factory->getLaunchDaemonAgentEvent(
        std::shared_ptr<ValdrinServioDaemonAgentProtocol>(std::shared_ptr<void>(), &job));
    // No event means no report: a wrapper around null would dereference it on the first
    // setAction().
    return event ? std::make_shared<JobEventReport>(std::move(event)) : nullptr;
  };
}

}  // namespace valdrin
