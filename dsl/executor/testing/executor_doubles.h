/*
 * Lets a test run the remediator against in-memory APIs and then read what it did, in order. The
 * test makes one journal, gives it to the hub and to each job, process and proxy it creates, and
 * puts those into the lists the hub's APIs answer from. DoublesRemediator overrides hub() so that
 * its calls reach these lists, and the operations and events it triggers append lines to the
 * journal. Failure sets and flags make chosen calls throw, which shows how the executor copes with
 * errors. Calls a double does not model return null or empty values, or do nothing.
 */
#pragma once
// For tests: small stand-ins for the hub's job, process, network-settings,
// registry and event APIs, which write what is done to them into one shared
// journal, and a hub that hands them out.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dsl/executor/remediator.h"
#include "framework/files/path/path_protocols.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/network/network_settings_protocols.h"
#include "framework/system/ostrevane/ostrevane_protocols.h"
#include "framework/system/process/process.h"
#include "framework/system/process/process_api.h"
#include "framework/system/servio/servio_protocols.h"

namespace valdrin::dsl::testing {

// What the doubles were asked to do, in order ("kill com.x", "remove proxy
// localhost:8080", ...).
using Journal = std::shared_ptr<std::vector<std::string>>;
// Copies of the returned pointer share one vector, which is what puts entries from different
// doubles into a single order.
inline Journal newJournal() { return std::make_shared<std::vector<std::string>>(); }

// Operations named here throw instead of being recorded as done.
using Failing = std::set<std::string>;

// A job whose operations are written down with its label, as in "unload com.x". Apart from
// removeExecutable, which can delete a file, the operations have no effect beyond the journal
// entry.
class JournalJob : public ValdrinServioDaemonAgentProtocol {
 public:
  JournalJob(Journal journal, std::string label, std::shared_ptr<VDPluginPathProtocol> executable = nullptr)
      : journal_(std::move(journal)), label_(std::move(label)), executable_(std::move(executable)) {}

  // Holds the operation names as they are passed to note, such as "unload" or "removePlist"; a
  // name that matches none of them has no effect.
  Failing failing;

  void purge() override { note("purge"); }
  // Deletes a real executable, as the job API's removal does.
  void removeExecutable() override {
    // The note comes first, so when this operation is set to fail it throws before the file is
    // touched. A job without an executable, or whose file is already gone, still gets its journal
    // entry.
    note("removeExecutable");
    if (executable_ && executable_->exists()) executable_->deleteItem();
  }
  void checkRemoveExecutable(std::uint64_t) override { note("checkRemoveExecutable"); }
  void removePlist() override { note("removePlist"); }
  std::shared_ptr<VDPluginPathProtocol> executable() override {
    // A job built without an executable throws here instead of returning null, which is the case
    // isSystemJob catches and answers with false.
    if (!executable_) throw std::runtime_error("No executable found!");
    return executable_;
  }
  std::vector<std::string> arguments() const override { return {}; }
  std::optional<std::string> userName() const override { return std::nullopt; }
  std::optional<std::vector<std::shared_ptr<VDPluginPathProtocol>>> watchPaths() const override { return std::nullopt; }
  std::shared_ptr<VDPluginPathProtocol> plistPath() const override { return nullptr; }
  void unload() override { note("unload"); }
  std::string label() const override { return label_; }
  std::shared_ptr<VDProcessProtocol> asProcess() override { return nullptr; }
  void killExecutable() override { note("killExecutable"); }
  void uploadMetadata() override { note("uploadMetadata"); }
  // Only "Label" has a value; a lookup of another key gets a default-constructed one.
  vorne::Value operator[](const std::string& key) const override { return key == "Label" ? vorne::Value(label_) : vorne::Value(); }

 private:
  void note(const std::string& operation) {
    // Throws before the entry is written, so the journal lists only operations that were not
    // refused.
    if (failing.contains(operation)) throw std::runtime_error(operation + " refused");
    journal_->push_back(operation + " " + label_);
  }
  Journal journal_;
  std::string label_;
  std::shared_ptr<VDPluginPathProtocol> executable_;
};

// Answers the launch-agent and launch-daemon listings from lists the test fills in. The two
// loaded-job listings are empty whatever those lists hold.
class JournalServio : public ValdrinPluginServioAPIProtocol {
 public:
  Jobs agents;
  Jobs daemons;
  std::map<std::string, Jobs> userAgents;
  Failing failing;  // "agents", "daemons", "user"
  // Users whose agents were requested, in order and with repeats.
  std::vector<std::string> usersAsked;

  Jobs getLoadedAgents() override { return {}; }
  Jobs getLoadedDaemons() override { return {}; }
  Jobs getLaunchDaemons() override { return answer("daemons", daemons); }
  Jobs getLaunchAgents() override { return answer("agents", agents); }
  Jobs getLaunchAgents(const std::string& forUser) override {
    // Recorded before the answer, so a user appears here even when the "user" listing is set to
    // throw.
    usersAsked.push_back(forUser);
    // A user with no entry gets an empty one through operator[], and so an empty list rather than
    // an error.
    return answer("user", userAgents[forUser]);
  }

 private:
  Jobs answer(const std::string& which, const Jobs& jobs) {
    if (failing.contains(which)) throw std::runtime_error("cannot list " + which);
    return jobs;
  }
};

// A process that records being killed and can be given an executable. It has no failure set, so
// kill leaves an entry such as "kill 42", with the pid and not the name.
class JournalProcess : public VDProcessProtocol {
 public:
  JournalProcess(Journal journal, std::int32_t pid, std::string name, bool platform = false,
                 std::shared_ptr<VDPluginFileProtocol> executable = nullptr)
      : journal_(std::move(journal)), pid_(pid), name_(std::move(name)), platform_(platform),
        executable_(std::move(executable)) {}

  std::string description() override { return "VDProcess[" + std::to_string(pid_) + ":" + name_ + "]"; }
  std::int32_t getPid() const override { return pid_; }
  std::string getName() override { return name_; }
  std::shared_ptr<VDPluginFileProtocol> getExecutable() override {
    // Lets a test cover a process whose executable cannot be read; isSystemProcess answers false
    // for it.
    if (!executable_) throw std::runtime_error("no executable");
    return executable_;
  }
  std::shared_ptr<VDPluginDirectoryProtocol> getWorkingDirectory() override { return nullptr; }
  std::vector<std::shared_ptr<VDPluginPathProtocol>> getOpenPaths() override { return {}; }
  std::vector<std::shared_ptr<VDFileDescriptorProtocol>> getFileDescriptors() override { return {}; }
  std::vector<std::shared_ptr<VDSocketProtocol>> getSockets() override { return {}; }
  std::vector<std::shared_ptr<VDProcessProtocol>> getChildren() override { return {}; }
  std::vector<std::string> getArguments() override { return {}; }
  std::map<std::string, std::string> getEnvironment() override { return {}; }
  void kill() override { journal_->push_back("kill " + std::to_string(pid_)); }
  std::shared_ptr<VDProcessProtocol> getParent() override { return nullptr; }
  bool isPlatformBinary() override { return platform_; }

 private:
  Journal journal_;
  std::int32_t pid_;
  std::string name_;
  bool platform_;
  std::shared_ptr<VDPluginFileProtocol> executable_;
};

// Hands out the processes a test lists. Looking one up by pid gives null even when it is in the
// list, so code under test has to go through the full listing.
class ListedProcesses : public ValdrinPluginProcessAPIProtocol {
 public:
  std::vector<std::shared_ptr<VDProcessProtocol>> processes;
  bool fails = false;

  std::shared_ptr<VDProcessProtocol> getProcess(std::int32_t) override { return nullptr; }
  std::vector<std::shared_ptr<VDProcessProtocol>> getAllProcesses(bool excludePlatform) override {
    if (fails) throw std::runtime_error("no pids");
    // A std::logic_error marks a wrong request by the caller, unlike the std::runtime_error above,
    // which plays a listing that failed.
    if (excludePlatform) throw std::logic_error("the executor lists platform processes too");
    return processes;
  }
};

class JournalHostname : public VDInternetHostnameProtocol {
 public:
  explicit JournalHostname(std::string name) : name_(std::move(name)) {}
  std::string description() const override { return name_; }
  std::vector<std::shared_ptr<VDInternetAddressProtocol>> getAddresses() override { return {}; }
  std::string getHostname() const override { return name_; }

 private:
  std::string name_;
};

// An HTTP proxy, reported as enabled, whose host, port and removal can each be made to fail
// separately.
class JournalProxy : public VDProxyProtocol {
 public:
  JournalProxy(Journal journal, std::string host, std::int64_t port)
      : journal_(std::move(journal)), host_(std::move(host)), port_(port) {}

  Failing failing;  // "host", "port", "remove"

  // Built from the fields directly, so a description is still available when getHost or getPort is
  // set to throw.
  std::string description() const override { return "Proxy[" + host_ + ":" + std::to_string(port_) + "]"; }
  std::shared_ptr<VDInternetHostnameProtocol> getHost() override {
    if (failing.contains("host")) throw std::runtime_error("no host");
    return std::make_shared<JournalHostname>(host_);
  }
  std::int64_t getPort() override {
    if (failing.contains("port")) throw std::runtime_error("no port");
    return port_;
  }
  VDProxyType getType() const override { return VDProxyType::HTTP; }
  bool isEnabled() override { return true; }
  void remove() override {
    // A refused removal leaves no journal entry; one that goes through reads like "remove proxy
    // localhost:8080".
    if (failing.contains("remove")) throw std::runtime_error("store locked");
    journal_->push_back("remove proxy " + host_ + ":" + std::to_string(port_));
  }
  // Leaves no trace in the journal, so a test cannot tell from it that a proxy was disabled.
  void disable() override {}

 private:
  Journal journal_;
  std::string host_;
  std::int64_t port_;
};

// Returns the proxies a test lists, or throws when fails is set; DNS servers and automatic proxy
// configurations are empty.
class ListedProxies : public ValdrinPluginAPINetworkSettingsProtocol {
 public:
  std::vector<std::shared_ptr<VDProxyProtocol>> proxies;
  bool fails = false;

  std::vector<std::shared_ptr<VDDNSServerProtocol>> getDNSServers() override { return {}; }
  std::vector<std::shared_ptr<VDProxyProtocol>> getProxies() override {
    if (fails) throw std::runtime_error("corrupt store");
    return proxies;
  }
  std::vector<std::shared_ptr<VDProxyAutoConfigurationProtocol>> getProxyAutoConfigurations() override { return {}; }
};

// Answers getAppExtensions(forExtensionPoint:) from what each point holds;
// the unfiltered record list holds them all.
class RegisteredExtensions : public VDOstrevaneProtocol {
 public:
  // Keyed by the exact extension point name, with no pattern matching.
  std::map<std::string, std::vector<VDRegisteredPlugin>> byPoint;
  bool fails = false;

  std::vector<VDRegisteredPlugin> getAppExtensionRecords(bool) override {
    std::vector<VDRegisteredPlugin> all;
    // Goes through the points in key order. A plugin held under two points is listed twice, and
    // neither the argument nor fails changes the result.
    for (const auto& [point, plugins] : byPoint) all.insert(all.end(), plugins.begin(), plugins.end());
    return all;
  }
  std::vector<VDRegisteredPlugin> getAppExtensions(const std::string& forExtensionPoint) override {
    if (fails) throw std::runtime_error("registry unreadable");
    // A point without an entry gives an empty list.
    return byPoint[forExtensionPoint];
  }
  std::vector<std::shared_ptr<VDPluginBundleProtocol>> getApplications() override { return {}; }
};

// Writes its entry when it is sent, not when it is made, so an event that was created but not sent
// does not show up. The action and status are dropped: the journal proves that an event went out
// for a pid, not what it said.
class JournalProcessEvent : public KorvathProcessEventProtocol {
 public:
  JournalProcessEvent(Journal journal, std::int32_t pid) : journal_(std::move(journal)), pid_(pid) {}
  void send() override { journal_->push_back("process event " + std::to_string(pid_)); }
  void setAction(KorvathProcessEventAction) override {}
  void setStatus(const ValdrinPluginCompletionStatus&) override {}

 private:
  Journal journal_;
  std::int32_t pid_;
};

// Supplies working events for processes only; the other kinds are null, so code under test must
// not use them unchecked.
class JournalEvents : public ValdrinPluginAPIEventsProtocol {
 public:
  explicit JournalEvents(Journal journal) : journal_(std::move(journal)) {}
  std::shared_ptr<KorvathPluginCompletionEventProtocol> getCompletionEvent() override { return nullptr; }
  std::shared_ptr<KorvathPathEventProtocol> getPathEvent(const std::shared_ptr<VDPluginPathProtocol>&) override {
    return nullptr;
  }
  std::shared_ptr<KorvathProcessEventProtocol> getProcessEvent(const std::shared_ptr<VDProcessProtocol>& process) override {
    // The process must not be null, since its pid is read here. The event keeps that number and
    // not the process.
    return std::make_shared<JournalProcessEvent>(journal_, process->getPid());
  }
  std::shared_ptr<KorvathLaunchDaemonAgentEventProtocol> getLaunchDaemonAgentEvent(
      const std::shared_ptr<ValdrinServioDaemonAgentProtocol>&) override {
    return nullptr;
  }
  std::shared_ptr<KorvathProvenanceEventProtocol> getProvenanceEvent(const std::shared_ptr<VDPluginPathProtocol>&) override {
    return nullptr;
  }
  std::shared_ptr<KorvathPluginBehavioralDetectionEventProtocol> getBehavioralDetectionEvent(
      const VDBehavioralDetectionFacts&) override {
    return nullptr;
  }

 private:
  Journal journal_;
};

// A hub of the doubles above; every other member is absent.
class DoublesHub : public VDAPIHelpersProtocol {
 public:
  // The journal goes to the events double alone. Jobs, processes and proxies receive theirs when
  // the test builds them, and must be given the same one for their entries to fall in order with
  // the events.
  explicit DoublesHub(Journal journal)
      : servioAPI(std::make_shared<JournalServio>()), processAPI(std::make_shared<ListedProcesses>()),
        networkAPI(std::make_shared<ListedProxies>()), registry(std::make_shared<RegisteredExtensions>()),
        events(std::make_shared<JournalEvents>(std::move(journal))) {}

  bool root = true;
  // These are public and typed as the doubles, so a test can fill lists and set failures through
  // them. The accessors below return the same objects, so changes made after construction are seen
  // too.
  std::shared_ptr<JournalServio> servioAPI;
  std::shared_ptr<ListedProcesses> processAPI;
  std::shared_ptr<ListedProxies> networkAPI;
  std::shared_ptr<RegisteredExtensions> registry;
  std::shared_ptr<JournalEvents> events;
  std::shared_ptr<ValdrinPluginCodeSignatureAPIProtocol> signatures;  // none unless a test gives one

  std::shared_ptr<ValdrinPluginProtocol> plugin() const override { return nullptr; }
  void setPlugin(std::weak_ptr<ValdrinPluginProtocol>) override {}
  std::optional<vorne::UUID> pipeline() const override { return std::nullopt; }
  void setPipeline(std::optional<vorne::UUID>) override {}
  std::shared_ptr<VerifiableQrelConnectionProtocol> connection() override { return nullptr; }
  std::shared_ptr<ValdrinPluginDispatchProtocol> pluginService() override { return nullptr; }
  // Null by default, and isProtectedLinkTarget treats a null API as a reason to keep each target.
  std::shared_ptr<ValdrinPluginCodeSignatureAPIProtocol> codeSignature() const override { return signatures; }
  std::shared_ptr<ValdrinPluginAPIPath> file() const override { return nullptr; }
  std::shared_ptr<ValdrinPluginAPIYaraProtocol> yara() const override { return nullptr; }
  std::shared_ptr<ValdrinPluginProcessAPIProtocol> process() const override { return processAPI; }
  std::shared_ptr<ValdrinPluginAPIEventsProtocol> event() const override { return events; }
  std::shared_ptr<ValdrinPluginAPINetworkSettingsProtocol> networkSettings() const override { return networkAPI; }
  std::shared_ptr<ValdrinPluginServioAPIProtocol> servio() const override { return servioAPI; }
  std::shared_ptr<VDOstrevaneProtocol> ostrevane() const override { return registry; }
  std::shared_ptr<VDEventDatabaseAPIProtocol> behavioralEvents() override { return nullptr; }
  std::shared_ptr<ValdrinPluginKeychainAPIProtocol> keychain() const override { return nullptr; }
  std::shared_ptr<ValdrinConfigProfilesAPIProtocol> configProfiles() const override { return nullptr; }
  std::shared_ptr<VDAlertGUIProtocol> alertGUI() override { return nullptr; }
  std::shared_ptr<VDProcessMemoryAPI> memory() const override { return nullptr; }
  bool isRoot() const override { return root; }
};

// A remediator that reaches the doubles instead of the process's hub.
class DoublesRemediator : public BasicRemediator {
 public:
  DoublesRemediator(VDPluginStatusCollator& statusReports, Remediations remediations, DoublesHub& hub)
      : BasicRemediator(statusReports, std::move(remediations)), hub_(hub) {}
  // Takes effect once the base class is constructed; a call to hub() from the base constructor
  // would not reach this override.
  VDAPIHelpersProtocol& hub() const override { return hub_; }

 private:
  // Held by reference, so the hub must outlive the remediator.
  DoublesHub& hub_;
};

}  // namespace valdrin::dsl::testing
