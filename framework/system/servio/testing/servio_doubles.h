/*
 * Tests fill public tables with jobs, removal outcomes and missing pids, run service-job code
 * against these doubles, then read back the calls they recorded. The job manager answers lookups
 * from its tables and logs removals without changing them. The process API hands out one fake
 * process per pid, which counts its kills. The job reporter must be constructed before the tested
 * code makes its reports, since it works through an installed hook.
 */
#pragma once
// For tests: a scripted service manager, a process API of recorded fake
// processes, and a job reporter that records instead of sending.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/files/path/path_protocols.h"
#include "framework/system/process/process.h"
#include "framework/system/process/process_api.h"
#include "framework/system/process/process_error.h"
#include "framework/system/servio/job_report.h"
#include "framework/system/servio/servio_protocols.h"
#include "platform/servio/job_manager.h"

namespace valdrin::testing {

// Removals only record the request and return a scripted outcome, so a job removed here is still
// found by the next lookup until the test erases it from the table.
class ScriptedJobManager : public vorne::servio::JobManager {
 public:
  using Domain = vorne::servio::Domain;

  std::optional<vorne::Array> copyAllJobs(Domain domain) override {
    // Stands for a manager that gives no listing; copyJob and copyUserJob ignore the flag. With it
    // true, a domain nobody filled yields an empty array, not nullopt.
    if (!answers) return std::nullopt;
    return loaded[domain];
  }
  std::optional<vorne::Dictionary> copyJob(Domain domain, const std::string& label) override {
    // Counts misses too, and shares the counter with copyUserJob: a search through three user
    // domains that finds nothing adds 3.
    ++copies;
    for (const auto& value : loaded[domain]) {
      const auto* name = value.find("Label");
      // Entries without a string Label are passed over, and of two with the same label the first
      // wins.
      if (name && name->asString() && *name->asString() == label) return *value.asDictionary();
    }
    return std::nullopt;
  }
  vorne::servio::RemoveOutcome removeJob(Domain domain, const std::string& label) override {
    removals.push_back({domain, label});
    return removal;
  }
  std::optional<vorne::Dictionary> copyUserJob(uid_t uid, const std::string& label) override {
    ++copies;
    for (const auto& value : userLoaded[uid]) {
      const auto* name = value.find("Label");
      if (name && name->asString() && *name->asString() == label) return *value.asDictionary();
    }
    return std::nullopt;
  }
  vorne::servio::RemoveOutcome removeUserJob(uid_t uid, const std::string& label) override {
    userRemovals.push_back({uid, label});
    if (const auto scripted = userRemoval.find(uid); scripted != userRemoval.end()) return scripted->second;
    return {vorne::servio::RemoveOutcome::Kind::NotLoaded, "Not loaded"};
  }

  bool answers = true;
  std::map<Domain, vorne::Array> loaded;
  vorne::servio::RemoveOutcome removal;
  int copies = 0;
  std::vector<std::pair<Domain, std::string>> removals;
  // Other users' domains, by uid; a removal there is NotLoaded unless scripted.
  std::map<uid_t, vorne::Array> userLoaded;
  std::map<uid_t, vorne::servio::RemoveOutcome> userRemoval;
  std::vector<std::pair<uid_t, std::string>> userRemovals;
};

class FakeProcess : public VDProcessProtocol {
 public:
  explicit FakeProcess(std::int32_t pid) : pid_(pid) {}
  std::string description() override { return "Process[" + std::to_string(pid_) + "]"; }
  std::int32_t getPid() const override { return pid_; }
  std::string getName() override { return "fake"; }
  std::shared_ptr<VDPluginFileProtocol> getExecutable() override { return nullptr; }
  std::shared_ptr<VDPluginDirectoryProtocol> getWorkingDirectory() override { return nullptr; }
  std::vector<std::shared_ptr<VDPluginPathProtocol>> getOpenPaths() override { return {}; }
  std::vector<std::shared_ptr<VDFileDescriptorProtocol>> getFileDescriptors() override { return {}; }
  std::vector<std::shared_ptr<VDSocketProtocol>> getSockets() override { return {}; }
  std::vector<std::shared_ptr<VDProcessProtocol>> getChildren() override { return {}; }
  std::vector<std::string> getArguments() override { return {}; }
  std::map<std::string, std::string> getEnvironment() override { return {}; }
  void kill() override { ++kills; }
  std::shared_ptr<VDProcessProtocol> getParent() override { return nullptr; }
  bool isPlatformBinary() override { return false; }

  int kills = 0;

 private:
  std::int32_t pid_;
};

class FakeProcessAPI : public ValdrinPluginProcessAPIProtocol {
 public:
  std::shared_ptr<VDProcessProtocol> getProcess(std::int32_t pid) override {
    // Recorded before the check below, so a lookup that throws still appears in the list.
    lookups.push_back(pid);
    if (gone.count(pid) != 0) throw VDProcessError(VDProcessError::NoSuchProcess);
    auto& process = processes[pid];
    // Created on first lookup and kept: repeated lookups of pid 42 return the same object, so its
    // kills add up and the test can read them through processes[42].
    if (!process) process = std::make_shared<FakeProcess>(pid);
    return process;
  }
  std::vector<std::shared_ptr<VDProcessProtocol>> getAllProcesses(bool) override { return {}; }

  std::vector<std::int32_t> lookups;
  std::set<std::int32_t> gone;
  std::map<std::int32_t, std::shared_ptr<FakeProcess>> processes;
};

struct RecordedJobEvent {
  std::string label;
  std::vector<VDServioJobAction> actions;
  std::vector<ValdrinPluginCompletionStatus> statuses;
  int sent = 0;
};

// Installs itself as the process's job reporter for its life.
class RecordingJobReporter {
 public:
  RecordingJobReporter() {
    installServioJobReporter([events = events_](ValdrinServioDaemonAgentProtocol& job) {
      auto record = std::make_shared<RecordedJobEvent>();
      record->label = job.label();
      // Stored as soon as a report is made, so one that is never sent still shows up, with sent at
      // 0.
      events->push_back(record);
      return std::make_shared<Report>(record);
    });
  }
  // Leaves no reporter installed instead of bringing back an earlier one, so the lives of two such
  // objects must not overlap.
  ~RecordingJobReporter() { installServioJobReporter({}); }

  const std::vector<std::shared_ptr<RecordedJobEvent>>& events() const { return *events_; }

 private:
  class Report : public VDServioJobReport {
   public:
    explicit Report(std::shared_ptr<RecordedJobEvent> record) : record_(std::move(record)) {}
    void setAction(VDServioJobAction action) override { record_->actions.push_back(action); }
    void setStatus(const ValdrinPluginCompletionStatus& status) override { record_->statuses.push_back(status); }
    void send() override { ++record_->sent; }

   private:
    std::shared_ptr<RecordedJobEvent> record_;
  };

  // Held jointly with the installed callback, which captures this pointer and not the reporter
  // object. The initializer runs before the constructor body copies it.
  std::shared_ptr<std::vector<std::shared_ptr<RecordedJobEvent>>> events_ =
      std::make_shared<std::vector<std::shared_ptr<RecordedJobEvent>>>();
};

}  // namespace valdrin::testing
