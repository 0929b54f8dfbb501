#pragma once
// One job of the service manager: a daemon of the system domain
// (ValdrinServioDaemonAgent) or an agent of a user's domain
// (ValdrinServioAgent), read from a property-list file or from the manager's
// loaded-job dictionary. A job is a snapshot taken when it is made; only
// jobDictionary() asks the manager afresh.

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/runtime/logger/logger.h"
#include "framework/system/servio/job_report.h"
#include "framework/system/servio/servio_protocols.h"
#include "platform/servio/job_manager.h"
#include "platform/values/value.h"

namespace valdrin {

class ValdrinPluginAPIPath;
class ValdrinPluginProcessAPIProtocol;
class VDPluginFileProtocol;

// What a job reaches the system through: the file API, the process API and
// the service manager.
struct VDServioLinks {
  std::shared_ptr<ValdrinPluginAPIPath> files;
  std::shared_ptr<ValdrinPluginProcessAPIProtocol> processes;
  std::shared_ptr<vorne::servio::JobManager> manager;
};

// Job property lists larger than this are refused unread.
inline constexpr std::int64_t kMaximumJobPlistSize = 1 << 20;

class ValdrinServioDaemonAgent : public ValdrinServioDaemonAgentProtocol {
 public:
  // Reads and parses the file. Throws the file API's error, the property-list
  // parser's error, or InvalidPlist.
  ValdrinServioDaemonAgent(VDServioLinks links, const std::shared_ptr<VDPluginFileProtocol>& plistFile);
  // From the manager's dictionary of a loaded job; InvalidPlist without a
  // string "Label". A "PID" is opened as a process at once, so a later kill
  // goes through the handle taken while the record was fresh.
  ValdrinServioDaemonAgent(VDServioLinks links, vorne::Dictionary jobDictionary);

  void purge() override;
  void removeExecutable() override;
  void checkRemoveExecutable(std::uint64_t inode) override;
  void removeExecutableIfStill(const VDFileIdentity& identity) override;
  void removePlist() override;
  std::shared_ptr<VDPluginPathProtocol> executable() override;
  std::vector<std::string> arguments() const override;
  std::optional<std::string> userName() const override;
  std::optional<std::vector<std::shared_ptr<VDPluginPathProtocol>>> watchPaths() const override;
  std::shared_ptr<VDPluginPathProtocol> plistPath() const override { return plist_path_; }
  void unload() override;
  std::string label() const override { return service_label_; }
  std::shared_ptr<VDProcessProtocol> asProcess() override;
  void killExecutable() override;
  void uploadMetadata() override;
  vorne::Value operator[](const std::string& key) const override;

  // The manager's current dictionary for the label in this job's domain;
  // none when not loaded.
  virtual std::optional<vorne::Dictionary> jobDictionary();

  const vorne::Dictionary& plist() const { return plist_; }

 protected:
  // A report made for this job with the action set; null without a reporter.
  std::shared_ptr<VDServioJobReport> makeReport(VDServioJobAction action);
  // The text of a removal the manager refused, logged.
  void logUnloadFailure(const vorne::servio::RemoveOutcome& outcome);
  [[noreturn]] void throwUnloadFailure(const vorne::servio::RemoveOutcome& outcome);

  VDLogger logger_{"ValdrinServioDaemonAgent"};
  VDServioLinks links_;

 private:
  void parseProgramArguments();
  void finishConstruction();
  void deleteWithReport(VDServioJobAction action, const std::shared_ptr<VDPluginPathProtocol>& target,
                        const std::function<void(VDPluginPathProtocol&)>& deletion, const std::string& failurePrefix);
  std::string plistPathDescription() const;

  std::shared_ptr<VDPluginPathProtocol> plist_path_;
  vorne::Dictionary plist_;
  std::string service_label_;
  std::shared_ptr<VDPluginPathProtocol> exe_;
  std::optional<std::vector<std::string>> args_;
  std::optional<std::int32_t> pid_;
  // The process of pid_, opened when the loaded-job record was read (or why
  // that failed).
  std::shared_ptr<VDProcessProtocol> process_;
  std::exception_ptr processError_;
  std::string program_;
};

// Where the manager has an agent loaded, as far as its listing can tell: in
// the domain of the calling process's own user (a loaded agent, or one made
// by hand), in one named user's (an agent listed for that user), or, for an
// agent of a system LaunchAgents folder, in every user's domain that loaded
// it (the manager loads those for the console user). Only root reaches
// another user's domain; any other caller addresses its own.
struct VDServioAgentDomain {
  enum class Kind { Own, User, EveryUser };
  Kind kind = Kind::Own;
  uid_t uid = 0;  // of Kind::User

  static VDServioAgentDomain own() { return {}; }
  static VDServioAgentDomain user(uid_t uid) { return {Kind::User, uid}; }
  static VDServioAgentDomain everyUser() { return {Kind::EveryUser, 0}; }
};

class ValdrinServioAgent : public ValdrinServioDaemonAgent {
 public:
  ValdrinServioAgent(VDServioLinks links, const std::shared_ptr<VDPluginFileProtocol>& plistFile,
                     VDServioAgentDomain domain = {});
  ValdrinServioAgent(VDServioLinks links, vorne::Dictionary jobDictionary, VDServioAgentDomain domain = {});

  // Root: the first of the addressed user domains that has the agent.
  std::optional<vorne::Dictionary> jobDictionary() override;
  // Root: removes the agent from every addressed user domain that has it;
  // JobNotLoaded when none had it, Internal when any refused.
  void unload() override;

  const VDServioAgentDomain& domain() const { return domain_; }

 private:
  // The uids of the user domains a root caller addresses; none for any
  // other caller, or for an agent of the caller's own domain.
  std::optional<std::vector<uid_t>> addressedUsers() const;

  VDServioAgentDomain domain_;
};

// The text of any error, for log lines and statuses.
std::string servioErrorText(const std::exception& error);

}  // namespace valdrin
