/*
 * Turns a servio job, given as a property list file or as a dictionary, into an object that can be
 * inspected, killed, unloaded and deleted. Construction checks the label and works out program,
 * arguments and executable entry once; later calls use those stored values and go to the manager
 * for live state. Daemons address the system domain, while agents first work out which users'
 * domains to ask and share the rest of the logic. Deletions and the daemon's unload go through a
 * report event that records success or failure before an error leaves the method. A purge must
 * unload before it deletes, because the files may go only once the job is known not to be loaded.
 */
#include "framework/system/servio/servio_job.h"

#include <unistd.h>

#include <atomic>
#include <limits>

#include "framework/files/path/path_api.h"
#include "framework/system/process/process.h"
#include "framework/system/process/process_api.h"
#include "framework/system/servio/servio_error.h"
#include "platform/facts/accounts.h"
#include "platform/json/json.h"
#include "platform/values/file_url.h"
#include "platform/values/plist_io.h"

namespace valdrin {
namespace {

using Status = ValdrinPluginCompletionStatus;
using vorne::servio::RemoveOutcome;

// One element that is not a string rejects the whole array, so callers never see a shortened list.
// An empty array gives an empty vector, which is different from nullopt.
std::optional<std::vector<std::string>> stringArray(const vorne::Value* value) {
  if (value == nullptr || value->asArray() == nullptr) return std::nullopt;
  std::vector<std::string> strings;
  for (const auto& element : *value->asArray()) {
    if (element.asString() == nullptr) return std::nullopt;
    strings.push_back(*element.asString());
  }
  return strings;
}

// The pointer refers into the dictionary and is good only while that entry lives; null means the
// key is absent.
const vorne::Value* member(const vorne::Dictionary& dictionary, const std::string& key) {
  const auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &found->second;
}

// A number outside the 32-bit range, such as 2147483648, counts as no pid. Casting it instead
// could yield the pid of an unrelated process.
std::optional<std::int32_t> pidOf(const vorne::Dictionary& dictionary) {
  const auto* value = member(dictionary, "PID");
  if (value == nullptr) return std::nullopt;
  const auto number = value->asInt64();
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*number);
}

// Used for log text only. The fallback keeps a failed JSON conversion from replacing the error
// that the caller is about to throw.
std::string dictionaryDescription(const vorne::Dictionary& dictionary) {
  try {
    return vorne::json::write(vorne::json::fromValue(vorne::Value(dictionary)));
  } catch (const std::exception&) {
    return "<dictionary>";
  }
}

// A null event is accepted because makeReport returns null when no event can be made; operations
// then go ahead without a report.
void report(const std::shared_ptr<VDServioJobReport>& event, const Status& status) {
  if (!event) return;
  event->setStatus(status);
  event->send();
}

}  // namespace

// This project's errors carry their message in text(); other exceptions have only what().
std::string servioErrorText(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->text();
  return error.what();
}

ValdrinServioDaemonAgent::ValdrinServioDaemonAgent(VDServioLinks links,
                                                   const std::shared_ptr<VDPluginFileProtocol>& plistFile)
    : links_(std::move(links)), plist_path_(plistFile) {
  // The size is checked before the content is read, so an oversized file is never loaded into
  // memory. A file of exactly the maximum size is still accepted.
  if (plistFile->getSize() > kMaximumJobPlistSize) {
    const auto text = "Failed to parse " + plistPathDescription() + " - larger than " +
                      std::to_string(kMaximumJobPlistSize) + " bytes";
    logger_.error(text, true);
    throw VDServioError(VDServioError::InvalidPlist, text);
  }
  const auto content = plistFile->getContent();
  auto parsed = vorne::readPropertyList(std::span<const std::uint8_t>(content.data(), content.size()));
  auto* dictionary = parsed.asDictionary();
  if (dictionary == nullptr) {
    const auto text = "Failed to parse " + plistPathDescription() + " as a plist";
    logger_.error(text, true);
    throw VDServioError(VDServioError::InvalidPlist, text);
  }
  const auto* label = member(*dictionary, "Label");
  if (label == nullptr || label->asString() == nullptr) {
    logger_.error("Job missing a label: " + dictionaryDescription(*dictionary), false);
    throw VDServioError(VDServioError::InvalidPlist, "Job missing a label");
  }
  plist_ = std::move(*dictionary);
  service_label_ = *label->asString();
  finishConstruction();
}

ValdrinServioDaemonAgent::ValdrinServioDaemonAgent(VDServioLinks links, vorne::Dictionary jobDictionary)
    : links_(std::move(links)) {
  const auto* label = member(jobDictionary, "Label");
  if (label == nullptr || label->asString() == nullptr) {
    throw VDServioError(VDServioError::InvalidPlist, "Job missing a label");
  }
  plist_ = std::move(jobDictionary);
  // The label is looked up again in plist_ because jobDictionary has just been moved from.
  service_label_ = *member(plist_, "Label")->asString();
  pid_ = pidOf(plist_);
  if (pid_) {
    logger_.info("Found PID: " + std::to_string(*pid_), false);
    // The pid is only as good as the moment it was read: hold the process
    // now so that a kill later can never reach a process that reused it.
    try {
      process_ = links_.processes->getProcess(*pid_);
    } catch (...) {
      // The failure is kept rather than thrown, so a job whose process cannot be opened can still
      // be listed and unloaded. asProcess() rethrows it later.
      processError_ = std::current_exception();
    }
  }
  finishConstruction();
}

// Runs after plist_ and service_label_ are set, since it reads both. Leaving early keeps exe_
// null, which executable() turns into an error and the removal methods treat as nothing to delete.
void ValdrinServioDaemonAgent::finishConstruction() {
  parseProgramArguments();
  if (program_.empty()) return;
  // A relative program would resolve against this process's folder, never
  // the job's: such a job has no executable we could name.
  if (program_.front() != '/') {
    logger_.error("Job " + service_label_ + " names a relative program; no executable", false);
    return;
  }
  exe_ = links_.files->getEntry(program_);
}

// A string Program wins, and args_ is then the whole ProgramArguments array, first element
// included. Without it the first argument is the program: {"/bin/sleep", "1000"} gives program_
// "/bin/sleep" and args_ {"1000"}.
void ValdrinServioDaemonAgent::parseProgramArguments() {
  const auto* program = member(plist_, "Program");
  const auto* programArguments = member(plist_, "ProgramArguments");
  const auto arguments = stringArray(programArguments);
  if (program != nullptr && program->asString() != nullptr) {
    program_ = *program->asString();
    args_ = arguments;
  } else if (arguments && !arguments->empty()) {
    program_ = arguments->front();
    args_ = std::vector<std::string>(arguments->begin() + 1, arguments->end());
  } else if (programArguments != nullptr && programArguments->asArray() != nullptr &&
             programArguments->asArray()->empty()) {
    // Only a present but empty array without a usable Program is an error here. A missing array,
    // or one with a non-string element, falls through to a job that has no program.
    throw VDServioError(VDServioError::InvalidPlist,
                        "Failed to parse " + plistPathDescription() + " - missing Program and ProgramArguments data");
  } else {
    program_.clear();
    args_.reset();
  }
}

std::string ValdrinServioDaemonAgent::plistPathDescription() const {
  return plist_path_ ? plist_path_->description() : "nil";
}

// Asks the manager at the time of the call, so the result can differ from plist_, which is fixed
// at construction.
std::optional<vorne::Dictionary> ValdrinServioDaemonAgent::jobDictionary() {
  return links_.manager->copyJob(vorne::servio::Domain::System, service_label_);
}

ValdrinServioAgent::ValdrinServioAgent(VDServioLinks links, const std::shared_ptr<VDPluginFileProtocol>& plistFile,
                                       VDServioAgentDomain domain)
    : ValdrinServioDaemonAgent(std::move(links), plistFile), domain_(domain) {}

ValdrinServioAgent::ValdrinServioAgent(VDServioLinks links, vorne::Dictionary jobDictionary,
                                       VDServioAgentDomain domain)
    : ValdrinServioDaemonAgent(std::move(links), std::move(jobDictionary)), domain_(domain) {}

// nullopt means that the caller's own user domain is to be used, and a list means one request per
// uid. An empty list is not the same as nullopt: it leaves no domain to ask.
std::optional<std::vector<uid_t>> ValdrinServioAgent::addressedUsers() const {
  // A user's own domain is the only one servio lets it address.
  if (::geteuid() != 0 || domain_.kind == VDServioAgentDomain::Kind::Own) return std::nullopt;
  if (domain_.kind == VDServioAgentDomain::Kind::User) return std::vector<uid_t>{domain_.uid};
  std::vector<uid_t> users;
  for (const auto& account : vorne::allUserAccounts()) users.push_back(account.uid);
  return users;
}

// The first user whose domain holds the label supplies the dictionary, in account order. If
// several users run the agent, only that one's process is visible through asProcess().
std::optional<vorne::Dictionary> ValdrinServioAgent::jobDictionary() {
  std::optional<std::vector<uid_t>> users;
  try {
    users = addressedUsers();
  } catch (const std::exception& error) {
    logger_.error("Cannot list the users whose domains may hold " + label() + ": " + servioErrorText(error), true);
    // A failed user listing looks like a job that is not loaded, so asProcess() returns null; the
    // log entry is the only trace of the difference.
    return std::nullopt;
  }
  if (!users) return links_.manager->copyJob(vorne::servio::Domain::User, label());
  for (const uid_t uid : *users) {
    if (auto dictionary = links_.manager->copyUserJob(uid, label())) return dictionary;
  }
  return std::nullopt;
}

std::shared_ptr<VDPluginPathProtocol> ValdrinServioDaemonAgent::executable() {
  if (!exe_) {
    logger_.info("No executable found for servio service", true);
    throw VDServioError(VDServioError::Internal, "No executable found!");
  }
  return exe_;
}

std::vector<std::string> ValdrinServioDaemonAgent::arguments() const { return args_.value_or(std::vector<std::string>{}); }

std::optional<std::string> ValdrinServioDaemonAgent::userName() const {
  const auto* value = member(plist_, "UserName");
  if (value == nullptr || value->asString() == nullptr) return std::nullopt;
  return *value->asString();
}

// nullopt means WatchPaths is absent or is not purely strings; an empty vector means that it names
// no usable path.
std::optional<std::vector<std::shared_ptr<VDPluginPathProtocol>>> ValdrinServioDaemonAgent::watchPaths() const {
  const auto paths = stringArray(member(plist_, "WatchPaths"));
  if (!paths) return std::nullopt;
  std::vector<std::shared_ptr<VDPluginPathProtocol>> entries;
  for (const auto& path : *paths) {
    const auto url = vorne::FileURL::fromPath(path);
    if (!url) continue;  // the empty path names nothing
    entries.push_back(links_.files->getEntry(*url));
  }
  return entries;
}

// A missing key gives a default Value instead of an error, and a found one is returned as a copy.
vorne::Value ValdrinServioDaemonAgent::operator[](const std::string& key) const {
  const auto* value = member(plist_, key);
  return value == nullptr ? vorne::Value() : *value;
}

// The event comes back with its action set but unsent; the caller adds a status where there is one
// and sends it. An absent reporter and a reporter that returns null are handled alike.
std::shared_ptr<VDServioJobReport> ValdrinServioDaemonAgent::makeReport(VDServioJobAction action) {
  std::shared_ptr<VDServioJobReport> event;
  if (const auto reporter = servioJobReporter()) event = reporter(*this);
  if (!event) {
    // A job operation must leave a trace in telemetry; without the event
    // factory it cannot, and that is said once rather than on every call.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) logger_.critical("No job reporter is installed: job operations send no event", true);
    return nullptr;
  }
  event->setAction(action);
  return event;
}

// Shared path of the removal methods. A null target is reported as success, since there is nothing
// to delete. A failed deletion is reported with its prefix and then rethrown unchanged, so the
// caller still sees the original error type.
void ValdrinServioDaemonAgent::deleteWithReport(VDServioJobAction action,
                                                const std::shared_ptr<VDPluginPathProtocol>& target,
                                                const std::function<void(VDPluginPathProtocol&)>& deletion,
                                                const std::string& failurePrefix) {
  const auto event = makeReport(action);
  if (!target) {
    report(event, Status(Status::Code::Success));
    return;
  }
  try {
    deletion(*target);
  } catch (const std::exception& error) {
    report(event, Status(Status::Code::Fail, failurePrefix + servioErrorText(error)));
    throw;
  }
  report(event, Status(Status::Code::Success));
}

void ValdrinServioDaemonAgent::removeExecutable() {
  deleteWithReport(VDServioJobAction::RemoveExecutable, exe_, [](VDPluginPathProtocol& entry) { entry.deleteItem(); },
                   "Failed to remove executable: ");
}

void ValdrinServioDaemonAgent::checkRemoveExecutable(std::uint64_t inode) {
  deleteWithReport(VDServioJobAction::RemoveExecutable, exe_,
                   [inode](VDPluginPathProtocol& entry) { entry.deleteItem(inode); }, "Failed to remove executable: ");
}

// Capturing identity by reference is sound because deleteWithReport runs the deletion before it
// returns.
void ValdrinServioDaemonAgent::removeExecutableIfStill(const VDFileIdentity& identity) {
  deleteWithReport(VDServioJobAction::RemoveExecutable, exe_,
                   [&identity](VDPluginPathProtocol& entry) { entry.deleteItem(identity); },
                   "Failed to remove executable: ");
}

// A job built from a dictionary has no plist_path_, so this reports success and deletes nothing.
void ValdrinServioDaemonAgent::removePlist() {
  deleteWithReport(VDServioJobAction::RemovePlist, plist_path_, [](VDPluginPathProtocol& entry) { entry.deleteItem(); },
                   "Failed to remove plist: ");
}

void ValdrinServioDaemonAgent::logUnloadFailure(const RemoveOutcome& outcome) {
  if (!outcome.text.empty()) logger_.error("Error unloading job: " + outcome.text, true);
}

void ValdrinServioDaemonAgent::throwUnloadFailure(const RemoveOutcome& outcome) {
  // Only a job the manager says is not loaded is surely not running; any
  // other refusal must not let purge() go on to delete its files.
  if (outcome.kind == RemoveOutcome::Kind::NotLoaded) throw VDServioError(VDServioError::JobNotLoaded);
  throw VDServioError(VDServioError::Internal, "Error unloading job " + label() + ": " + outcome.text);
}

// The status is sent before the throw, so a refused unload still leaves an event. That event
// carries no text; the reason goes to the log and, unless the job was not loaded, into the
// exception.
void ValdrinServioDaemonAgent::unload() {
  const auto event = makeReport(VDServioJobAction::Unload);
  const auto outcome = links_.manager->removeJob(vorne::servio::Domain::System, service_label_);
  if (outcome.removed()) {
    report(event, Status(Status::Code::Success));
    return;
  }
  report(event, Status(Status::Code::Fail));
  logUnloadFailure(outcome);
  throwUnloadFailure(outcome);
}

void ValdrinServioAgent::unload() {
  std::optional<std::vector<uid_t>> users;
  try {
    users = addressedUsers();
  } catch (const std::exception& error) {
    // Thrown as Internal, not JobNotLoaded: with the users unknown the agent may still be running,
    // and purge() must stop.
    throwUnloadFailure({RemoveOutcome::Kind::Failed, "cannot list the users: " + servioErrorText(error)});
  }
  // This starting value stands when no listed user has the job loaded, or when the list is empty.
  RemoveOutcome outcome{RemoveOutcome::Kind::NotLoaded, "No user's domain has " + label() + " loaded"};
  if (!users) {
    outcome = links_.manager->removeJob(vorne::servio::Domain::User, label());
  } else {
    // Removed when some domain had it and none refused: a refusal anywhere
    // means the agent may still run there, so nothing of it may go.
    bool removed = false;
    std::optional<RemoveOutcome> refusal;
    // The loop goes on after a refusal, so the other domains are still unloaded, and only the
    // first refusal is kept. If 501 is removed, 502 fails and 503 has nothing loaded, the result
    // is the failure for 502, although 501's job is gone.
    for (const uid_t uid : *users) {
      auto one = links_.manager->removeUserJob(uid, label());
      if (one.removed()) {
        removed = true;
      } else if (one.kind != RemoveOutcome::Kind::NotLoaded && !refusal) {
        one.text = "user " + std::to_string(uid) + ": " + one.text;
        refusal = std::move(one);
      }
    }
    if (refusal) {
      outcome = *refusal;
    } else if (removed) {
      outcome = {RemoveOutcome::Kind::Removed, ""};
    }
  }
  if (outcome.removed()) return;
  logUnloadFailure(outcome);
  throwUnloadFailure(outcome);
}

// A job that is not loaded is no obstacle, but any other unload error ends the purge with both
// files in place. If deleting the executable throws, the plist stays.
void ValdrinServioDaemonAgent::purge() {
  try {
    unload();
  } catch (const VDServioError& error) {
    if (error.errorCase() != VDServioError::JobNotLoaded) throw;
    logger_.info("Unable to unload " + plistPathDescription() + ". Job not running", true);
  }
  removeExecutable();
  removePlist();
}

// A pid from the constructor's dictionary always leads to the process held since then, or to the
// error met while opening it. Otherwise the manager is asked on every call, so a restarted job
// gives its new process. Null means that the job is not loaded or has no pid.
std::shared_ptr<VDProcessProtocol> ValdrinServioDaemonAgent::asProcess() {
  if (pid_) {
    if (processError_) std::rethrow_exception(processError_);
    return process_;
  }
  const auto dictionary = jobDictionary();
  if (!dictionary) return nullptr;
  const auto pid = pidOf(*dictionary);
  if (!pid) return nullptr;
  return links_.processes->getProcess(*pid);
}

// A failed process lookup is treated like a job that is not running, and nothing is killed. Errors
// from kill() itself do reach the caller.
void ValdrinServioDaemonAgent::killExecutable() {
  std::shared_ptr<VDProcessProtocol> process;
  try {
    process = asProcess();
  } catch (const std::exception&) {
    return;
  }
  if (process) process->kill();
}

// Sends the event with its action alone, as there is no outcome to record.
void ValdrinServioDaemonAgent::uploadMetadata() {
  if (const auto event = makeReport(VDServioJobAction::Report)) event->send();
}

}  // namespace valdrin
