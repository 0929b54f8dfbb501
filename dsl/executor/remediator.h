#pragma once
// The executor: carries out a plugin's declared remediations on the machine.
//
// It works in passes. Each pass splits the pending records by kind and runs
// one stage per kind, always in the order proxies, services, processes,
// files, app extensions; each stage lists the system objects of its kind
// afresh, matches every record against every object, acts on (or reports)
// what matched and collects the follow-ups of the matches, which the next
// pass works on. Every finding and every action goes to the collator.
//
// Report-only matches are reported and never acted on themselves; like every
// match they run their match callbacks and hand on their follow-ups (and a
// report-only process record that asks for it queues its executable), which
// the next pass carries out under their own records.
//
// A conformer stores two things, the collator and the declarations; the
// machine is reached through hub(), the process's VDAPI() unless a subclass
// gives another (tests do).

#include <cstddef>
#include <memory>
#include <vector>

#include "dsl/builders/remediations.h"
#include "dsl/records/remediation_records.h"
#include "framework/runtime/collator/status_collator.h"
#include "framework/runtime/hub/api_helpers_protocol.h"

namespace valdrin::dsl {

class LinkedExecutable;

// Declared follow-up chains are a few links deep (a match, the files it
// names, perhaps their folders). A pass that still yields follow-ups after
// this many is one whose removals keep failing and matching again (or whose
// match callbacks keep making new records); without a cap the plugin would
// loop for ever while the dispatch service waits for it. Hitting the cap is
// reported as a failure.
inline constexpr std::size_t kMaximumRemediationPasses = 16;

// The extension point the app-extension stage asks the registry for on
// systems before OS 11; later ones list the records of every point.
inline constexpr const char* kLorwynExtensionPoint = "com.orvel.Lorwyn.extension";

class Remediator {
 public:
  virtual ~Remediator() = default;

  virtual VDPluginStatusCollator& statusReports() = 0;
  virtual const Remediations& remediations() const = 0;
  // The hub every stage reads; VDAPI() by default.
  virtual VDAPIHelpersProtocol& hub() const;

  // All passes, from remediations().content until a pass yields no
  // follow-ups or kMaximumRemediationPasses have run. Throws only what a
  // pass throws (a match callback's error, say).
  void remediate();
  // One pass; returns the follow-ups for the next, stage by stage in the
  // fixed order.
  RemediationList remediate(const RemediationList& records);

  RemediationList remediateProxies(const std::vector<ProxyRemediation>& records);
  RemediationList remediateServices(const std::vector<ServiceRemediation>& records);
  RemediationList remediateProcesses(const std::vector<ProcessRemediation>& records);
  RemediationList remediateFiles(const std::vector<FileRemediation>& records);
  RemediationList remediateLorwynAppExtensions(const std::vector<LorwynAppExtensionRemediation>& records);

  // The service stage's fifth action: deletes the bundle that encloses the
  // job's executable, but only when that executable is the bundle's main
  // executable. A job file names any path it likes, so an executable placed
  // inside a legitimate application must not take the application with it.
  // Never the system's own bundle.
  // Does nothing when there is no such bundle; throws what a step throws.
  void deleteBundle(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& containing);
  // The same, and when the job runs a helper inside the bundle, the bundle
  // goes too if its main executable meets one of `matchedConditions` (the
  // conditions of the job's matches that asked for the bundle) and those
  // conditions are about the executable (they fail for a job without one).
  void deleteBundle(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& containing,
                    const std::vector<ServiceConditions>& matchedConditions);

 private:
  // Deletes the held target of a job's linked program (the very object its
  // conditions read), unless it must stay (system_items.h).
  void removeLinkTarget(const LinkedExecutable& program);
};

// The plain remediator most plugins use as their own remediator type. It
// holds the plugin's collator by reference: the plugin keeps its own by
// value and must outlive this.
class BasicRemediator : public Remediator {
 public:
  BasicRemediator(VDPluginStatusCollator& statusReports, Remediations remediations);

  VDPluginStatusCollator& statusReports() override { return *statusReports_; }
  const Remediations& remediations() const override { return remediations_; }

 private:
  VDPluginStatusCollator* statusReports_;
  Remediations remediations_;
};

}  // namespace valdrin::dsl
