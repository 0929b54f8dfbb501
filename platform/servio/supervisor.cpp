/*
 * Keeps a table of jobs per domain and runs their processes. load checks a job, binds its
 * endpoints and stores it with a due time; the loop in run then forks, reaps and restarts from
 * those times. A child's pid sits in its Job or, once stopLocked has asked it to end, in stopping_
 * until it is reaped. mutex_ guards the jobs, the stopping list, the disabled labels and the
 * shutdown flag, and the Locked functions rely on it being held, except during construction. A
 * change that brings the loop's next deadline forward must be followed by wake.
 */
#include "platform/servio/supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/facts/accounts.h"
#include "platform/posix/file_system_identity.h"
#include "platform/qrel/handed_endpoint.h"
#include "platform/servio/job_files.h"
#include "platform/values/plist_io.h"

namespace vorne::servio {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Called as a raw system call, so a failure is -1 with errno set, which is also what
// options_.openPidfd has to return. The descriptor names the process itself, so unlike a pid it
// cannot come to mean a later process.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Signals a child servio has not reaped yet: through its pidfd, or by its pid
// when no pidfd could be opened (a child keeps its pid until it is reaped, and
// all reaping happens under the same lock as the signalling). 0, or the errno
// of the failure; ESRCH means the child has already ended.
int signalChild(pid_t pid, const UniqueFd& pidfd, int signal) {
  // errno is read straight after the call and handed back as the result, so callers can write log
  // lines without losing it.
  const int result = pidfd ? pidfdSignal(pidfd.get(), signal) : ::kill(pid, signal);
  return result == 0 ? 0 : errno;
}

std::string domainName(DomainKey domain) {
  return domain == kSystemDomain ? "system" : "user/" + std::to_string(domain);
}

// waitpid is called without WUNTRACED, so a status here means either death by signal or a normal
// exit, and two cases are enough.
std::string exitText(int status) {
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// Arguments and variables reach execve as C strings, which end at the first NUL: "a\0b" would
// arrive as "a". load and setEnabled therefore refuse such text instead of using a shortened form.
bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// What servio's own environment passes on to every job: the sanitizers'
// options of a test run and the log's mirror switch.
const char* const kInheritedVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "VORNE_LOG_STDERR"};

}  // namespace

Supervisor::Supervisor(Options options)
    : options_(std::move(options)),
      log_(std::make_shared<log::Log>("com.orvel.servio", "jobs")),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      nullFd_(::open("/dev/null", O_RDWR | O_CLOEXEC)) {
  // Read once at construction; later changes to servio's environment do not reach the jobs. An
  // unset variable is left out rather than passed on empty.
  for (const char* name : kInheritedVariables) {
    if (const char* value = std::getenv(name)) inherited_.push_back(std::string(name) + "=" + value);
  }
  // Must be done before the first load, which asks disabledLocked whether the label may be loaded.
  loadOverrides();
}

Supervisor::~Supervisor() = default;

// Adds one to the eventfd counter, which makes it readable and ends the poll in run. The counter
// keeps its value until it is read, so a wake sent before run starts polling is not lost. A failed
// write can be ignored: the descriptor does not block, and a full counter is readable anyway.
void Supervisor::wake() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

Outcome Supervisor::load(DomainKey domain, const std::string& path, const Value& plist) {
  auto described = describeJob(plist);
  // describeJob yields either a description or the text of what is wrong with the plist.
  if (auto* reason = std::get_if<std::string>(&described)) {
    log_->write(log::Type::Error, "Refusing job " + path + ": " + *reason);
    return {OutcomeCode::Failed, "Invalid job " + path + ": " + *reason};
  }
  // Until the lock is taken below, only this local Job is filled in, so a refusal up to there
  // leaves nothing to undo and the user lookups do not hold up the loop.
  Job job;
  job.description = std::move(std::get<JobDescription>(described));
  job.path = path;
  const auto& label = job.description.label;
  for (const auto& text : job.description.arguments) {
    if (holdsNul(text)) return {OutcomeCode::Failed, "Invalid job " + path + ": an argument holds NUL"};
  }
  for (const auto& [name, value] : job.description.environment) {
    if (holdsNul(name) || holdsNul(value)) return {OutcomeCode::Failed, "Invalid job " + path + ": a variable holds NUL"};
  }

  // A daemon runs as its UserName (root when none); an agent always as the
  // user whose domain it is in.
  std::optional<UserAccount> account;
  // A lookup that throws is treated like a user that does not exist: the job is refused rather
  // than started under some other account.
  try {
    if (domain == kSystemDomain) {
      account = job.description.userName ? userNamed(*job.description.userName) : userWithID(0);
    } else {
      account = userWithID(static_cast<uid_t>(domain));
    }
  } catch (const std::exception&) {
    account.reset();
  }
  if (!account) {
    const auto reason = "Refusing job " + path + ": no such user " +
                        (domain == kSystemDomain ? job.description.userName.value_or("root") : std::to_string(domain));
    log_->write(log::Type::Error, reason);
    return {OutcomeCode::Failed, reason};
  }
  // The account is copied into the job here, so restarts use the ids, home and shell found at load
  // and do not look the user up again.
  job.uid = account->uid;
  job.gid = account->gid;
  job.userName = account->name;
  job.home = account->home;
  job.shell = account->shell;
  // Checked with the rights of the user it will run as: root's answer would
  // tell a user whether a path in a folder closed to them exists.
  if (job.uid != 0) {
    // The identity lasts only to the end of this block. If the switch fails the job is refused,
    // since the answer would then be for the wrong user. AT_EACCESS is needed because the plain
    // check goes by the real ids, which are still servio's.
    FileSystemIdentity identity(job.uid, job.gid);
    if (!identity.switched() || ::faccessat(AT_FDCWD, job.description.program.c_str(), X_OK, AT_EACCESS) != 0) {
      const auto reason = "program " + job.description.program + " cannot be read";
      log_->write(log::Type::Error, "Refusing job " + path + ": " + reason);
      return {OutcomeCode::Failed, "Invalid job " + path + ": " + reason};
    }
  }

  std::lock_guard guard(mutex_);
  // A job loaded now would be started after every other job was stopped and
  // outlive servio.
  if (shuttingDown_) {
    log_->write(log::Type::Error, "Refusing job " + path + ": servio is shutting down");
    return {OutcomeCode::Failed, "servio is shutting down"};
  }
  // The count includes processes still being stopped, so a user cannot get past the bound by
  // removing and loading jobs in quick turns. The system domain has no such bound.
  if (domain != kSystemDomain && jobsHeldLocked(domain) >= kMaximumJobsPerUserDomain) {
    const auto reason = "Refusing job " + path + ": " + domainName(domain) + " already holds " +
                        std::to_string(kMaximumJobsPerUserDomain) + " jobs";
    log_->write(log::Type::Error, reason);
    return {OutcomeCode::Failed, reason};
  }
  if (disabledLocked(domain, label)) {
    log_->write(log::Type::Default, "Not loading " + label + " in " + domainName(domain) + ": disabled");
    return {OutcomeCode::Failed, "Job " + label + " is disabled"};
  }
  // Creates the domain's table on its first job. Labels are unique within a domain only; two
  // domains may each hold the same label.
  auto& jobs = domains_[domain];
  if (jobs.count(label) != 0) {
    log_->write(log::Type::Error, "Refusing job " + path + ": " + label + " is already loaded in " + domainName(domain));
    return {OutcomeCode::Failed, "Job " + label + " is already loaded"};
  }
  // Binding comes after the other refusals, so a disabled or duplicate job never takes a service
  // name. At least one name was asked for here, which is why an empty result means failure, with
  // the cause in reason.
  if (!job.description.serviceNames.empty()) {
    std::optional<std::pair<uid_t, gid_t>> user;
    if (domain != kSystemDomain) user = std::make_pair(job.uid, job.gid);
    std::string reason;
    job.endpoints = bindJobEndpoints(job.description.serviceNames, options_.namespaces, user, reason);
    if (job.endpoints.empty()) {
      log_->write(log::Type::Error, "Refusing job " + path + ": " + reason);
      return {OutcomeCode::Failed, "Invalid job " + path + ": " + reason};
    }
  }
  const auto now = Clock::now();
  // An immediate start wins over the interval: a job with runAtLoad and an interval of 300 starts
  // now, one with the interval alone in five minutes. With none of these settings nextStart stays
  // empty, and startDueLocked passes the job over.
  if (job.description.runAtLoad || job.description.keepAlive || job.description.offersServices) {
    job.nextStart = now;
  } else if (job.description.startInterval) {
    job.nextStart = now + std::chrono::seconds(*job.description.startInterval);
  }
  // Logged before the move below, because label refers to a string inside job.
  log_->write(log::Type::Default, "Loaded " + label + " in " + domainName(domain) + " from " + path);
  jobs.emplace(label, std::move(job));
  // The loop may be asleep with a timeout worked out before this job existed.
  wake();
  return {};
}

// Starts from the job's own plist and lays the live state over it. LastExitStatus is the undecoded
// wait status, so a job that ended with exit(1) shows 256, not 1.
Dictionary Supervisor::recordOf(const Job& job) {
  Dictionary record = job.description.dictionary;
  if (job.pid > 0) {
    record["PID"] = Value(static_cast<std::int64_t>(job.pid));
  } else {
    // The plist may carry a PID key of its own, which would make a stopped job look as if it were
    // running.
    record.erase("PID");
  }
  if (job.lastExitStatus) record["LastExitStatus"] = Value(static_cast<std::int64_t>(*job.lastExitStatus));
  return record;
}

std::optional<Array> Supervisor::copyJobs(DomainKey domain) const {
  std::lock_guard guard(mutex_);
  Array records;
  const auto found = domains_.find(domain);
  // A domain without a table gives an empty array, not nullopt: having no jobs is not an error
  // here.
  if (found == domains_.end()) return records;
  records.reserve(found->second.size());
  for (const auto& entry : found->second) records.emplace_back(recordOf(entry.second));
  return records;
}

std::optional<Dictionary> Supervisor::copyJob(DomainKey domain, const std::string& label) const {
  std::lock_guard guard(mutex_);
  const auto found = domains_.find(domain);
  if (found == domains_.end()) return std::nullopt;
  const auto job = found->second.find(label);
  if (job == found->second.end()) return std::nullopt;
  return recordOf(job->second);
}

std::size_t Supervisor::jobsHeldLocked(DomainKey domain) const {
  const auto found = domains_.find(domain);
  const std::size_t loaded = found == domains_.end() ? 0 : found->second.size();
  return loaded + static_cast<std::size_t>(std::count_if(stopping_.begin(), stopping_.end(),
                                                         [domain](const Stopping& s) { return s.domain == domain; }));
}

std::optional<std::string> Supervisor::stopLocked(DomainKey domain, Job& job, const std::string& why) {
  // A job that is not running counts as stopped already, so remove and shutdown need no case of
  // their own for it.
  if (job.pid <= 0) return std::nullopt;
  const auto& label = job.description.label;
  log_->write(log::Type::Default, "Stopping " + label + " (pid " + std::to_string(job.pid) + "): " + why);
  // ESRCH is not a failure, since the process has ended. It is still listed as stopping, so that
  // reapLocked finds its pid there and logs the exit under its label.
  if (const int error = signalChild(job.pid, job.pidfd, SIGTERM); error != 0 && error != ESRCH) {
    const auto reason = "Cannot stop " + label + " (pid " + std::to_string(job.pid) + "): " + std::strerror(error);
    log_->write(log::Type::Error, reason);
    return reason;
  }
  // The pid and pidfd move out of the job, which may be destroyed right after this. With the
  // default grace of 5000 ms, startDueLocked sends SIGKILL five seconds from now unless the
  // process has been reaped by then.
  Stopping stopping;
  stopping.domain = domain;
  stopping.pid = job.pid;
  stopping.pidfd = std::move(job.pidfd);
  stopping.label = job.description.label;
  stopping.deadline = Clock::now() + options_.grace;
  stopping_.push_back(std::move(stopping));
  // Keeps the pid in one place only; otherwise reapLocked would handle the exit as the job's own
  // and schedule a restart.
  job.pid = 0;
  return std::nullopt;
}

Outcome Supervisor::remove(DomainKey domain, const std::string& label) {
  std::lock_guard guard(mutex_);
  const auto found = domains_.find(domain);
  if (found == domains_.end() || found->second.count(label) == 0) {
    return {OutcomeCode::NotLoaded, "Job " + label + " is not loaded in " + domainName(domain)};
  }
  auto& job = found->second.at(label);
  // Removed only once its process is on its way out: the caller takes Done
  // to mean that the job no longer runs.
  if (auto failure = stopLocked(domain, job, "removed")) return {OutcomeCode::Failed, *failure};
  log_->write(log::Type::Default, "Removed " + label + " from " + domainName(domain));
  // Ends the life of job, so nothing after this may use that reference.
  found->second.erase(label);
  // The new grace deadline must enter the loop's timeout. With no other deadline pending, poll
  // would wait without limit and a process that ignores SIGTERM would not be killed.
  wake();
  return {};
}

Outcome Supervisor::kill(DomainKey domain, const std::string& label, int signal) {
  std::lock_guard guard(mutex_);
  const auto found = domains_.find(domain);
  if (found == domains_.end() || found->second.count(label) == 0) {
    return {OutcomeCode::NotLoaded, "Job " + label + " is not loaded in " + domainName(domain)};
  }
  auto& job = found->second.at(label);
  // Only the signal is sent; the job's state does not change here. If the process ends from it,
  // reapLocked handles that like any other exit, so a kept-alive job starts again.
  if (job.pid <= 0) return {OutcomeCode::Failed, "Job " + label + " is not running"};
  // Signal 0 is refused because the kernel only tests for the process with it and delivers
  // nothing, yet it would be logged as sent.
  if (signal <= 0 || signal >= NSIG) return {OutcomeCode::Failed, "No such signal " + std::to_string(signal)};
  if (const int error = signalChild(job.pid, job.pidfd, signal); error != 0) {
    return {OutcomeCode::Failed, "Cannot signal " + label + ": " + std::strerror(error)};
  }
  log_->write(log::Type::Default, "Sent signal " + std::to_string(signal) + " to " + label + " (pid " +
                                      std::to_string(job.pid) + ")");
  return {};
}

bool Supervisor::disabledLocked(DomainKey domain, const std::string& label) const {
  const auto found = disabled_.find(domain);
  return found != disabled_.end() && found->second.count(label) != 0;
}

// Changes only whether later loads are allowed. A job already loaded under the label stays loaded
// and keeps running.
Outcome Supervisor::setEnabled(DomainKey domain, const std::string& label, bool enabled) {
  if (label.empty() || holdsNul(label)) return {OutcomeCode::Failed, "Invalid label"};
  if (label.size() > kMaximumLabelLength) {
    return {OutcomeCode::Failed, "Invalid label: longer than " + std::to_string(kMaximumLabelLength) + " bytes"};
  }
  std::lock_guard guard(mutex_);
  auto& labels = disabled_[domain];
  // The bound applies only to adding a new label. In a full domain, labels can still be enabled,
  // and disabling one that is already listed still succeeds.
  if (!enabled && labels.count(label) == 0 && labels.size() >= kMaximumDisabledLabelsPerDomain) {
    return {OutcomeCode::Failed,
            domainName(domain) + " already disables " + std::to_string(kMaximumDisabledLabelsPerDomain) + " labels"};
  }
  // erase and insert both tell whether the set changed. Repeating a request is a success and does
  // not touch the disk.
  const bool changed = enabled ? labels.erase(label) != 0 : labels.insert(label).second;
  if (!changed) return {};
  if (const auto failure = saveOverridesLocked(domain)) {
    // Nothing half-done: what servio keeps in memory is what is on disk.
    if (enabled) {
      labels.insert(label);
    } else {
      labels.erase(label);
    }
    log_->write(log::Type::Error, "Cannot keep the overrides of " + domainName(domain) + ": " + *failure);
    return {OutcomeCode::Failed, "Cannot keep the overrides: " + *failure};
  }
  log_->write(log::Type::Default, std::string(enabled ? "Enabled " : "Disabled ") + label + " in " + domainName(domain));
  return {};
}

// Each domain's disabled labels are in a file of its own, so that nothing a
// user writes can make servio drop the system domain's: the system domain's
// in overridesPath, a user's in "overrides-<uid>.plist" beside it, owned by
// that user. Each file is {"system" or uid text: [labels]}; labels stay values
// and none becomes a path.
std::string Supervisor::overridesFileName(DomainKey domain) const {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
  // file name.
  if (domain == kSystemDomain) return options_.overridesPath.substr(options_.overridesPath.rfind('/') + 1);
  return "overrides-" + std::to_string(domain) + ".plist";
}

void Supervisor::loadOverrides() {
  const auto slash = options_.overridesPath.rfind('/');
  if (slash == std::string::npos) return;
  int error = 0;
  const auto folderFd = openFolder(options_.overridesPath.substr(0, slash), error);
  if (!folderFd) return;
  // The users' own files first: the system file of an earlier servio held
  // every domain's labels, and its entries count only for a user without one.
  const int listFd = ::dup(folderFd.get());
  // closedir also closes the descriptor it was opened on. Listing through a duplicate keeps
  // folderFd open for reading the files below.
  DIR* directory = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (directory == nullptr && listFd >= 0) ::close(listFd);
  std::vector<DomainKey> users;
  while (directory != nullptr) {
    const auto* entry = ::readdir(directory);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    // from_chars leaves this at 0 when the number is too large. Such a name is then compared with
    // "overrides-0.plist" and does not match. The same comparison drops other spellings:
    // "overrides-007.plist" parses as 7, but the name for 7 is "overrides-7.plist".
    DomainKey uid = 0;
    const auto* first = name.data() + std::strlen("overrides-");
    const auto* last = name.data() + name.size() - std::strlen(".plist");
    if (name.rfind("overrides-", 0) != 0 || name.size() <= std::strlen("overrides-.plist") ||
        name.compare(name.size() - 6, 6, ".plist") != 0 || std::from_chars(first, last, uid).ptr != last || uid < 0 ||
        name != overridesFileName(uid)) {
      continue;
    }
    // Names are gathered first and the files read only after the listing is closed.
    users.push_back(uid);
  }
  if (directory != nullptr) ::closedir(directory);
  for (const auto uid : users) loadOverridesFile(folderFd.get(), overridesFileName(uid), uid);
  // Remembers which users already had labels from their own file. A domain that appears only after
  // the system file is read came from that file, and is the kind saved separately below.
  const auto before = disabled_;
  loadOverridesFile(folderFd.get(), overridesFileName(kSystemDomain), kSystemDomain);
  // Moves a user's labels out of an earlier servio's system file.
  for (const auto& [domain, labels] : disabled_) {
    if (domain != kSystemDomain && before.count(domain) == 0) {
      if (const auto failure = saveOverridesLocked(domain)) {
        log_->write(log::Type::Error, "Cannot keep the overrides of " + domainName(domain) + ": " + *failure);
      }
    }
  }
}

void Supervisor::loadOverridesFile(int folderFd, const std::string& name, DomainKey owner) {
  // Filled in by readJobFile when it returns nothing; a plist that is no dictionary gets its own
  // text below.
  std::string reason;
  const auto plist = readJobFile(folderFd, name, FileOwners{owner == kSystemDomain ? 0 : static_cast<uid_t>(owner)},
                                 reason);
  const auto* dictionary = plist ? plist->asDictionary() : nullptr;
  if (dictionary == nullptr) {
    if (plist) reason = "not a dictionary";
    // A missing file is the normal state of a domain that has never disabled a label, so it is not
    // logged.
    if (reason != std::strerror(ENOENT)) {
      log_->write(log::Type::Error, "Ignoring the overrides of " + domainName(owner) + ": " + reason);
    }
    return;
  }
  for (const auto domain : addDisabledLabels(*dictionary, owner, disabled_)) {
    log_->write(log::Type::Error, "Ignoring the overrides of " + domainName(domain) + " past " +
                                      std::to_string(kMaximumDisabledLabelsPerDomain) + " labels");
  }
}

std::vector<DomainKey> addDisabledLabels(const Dictionary& file, DomainKey owner,
                                         std::map<DomainKey, std::set<std::string>>& disabled) {
  std::vector<DomainKey> cut;
  for (const auto& [key, labels] : file) {
    // Starting from -1 makes bad keys fail the test below. For an empty key or a number too large
    // for the type, from_chars reaches the end of the text but leaves the value alone, so domain
    // is still negative and the entry is skipped.
    DomainKey domain = kSystemDomain;
    if (key != "system") {
      const auto* end = key.data() + key.size();
      if (std::from_chars(key.data(), end, domain).ptr != end || domain < 0) continue;
    }
    // A user's file speaks for that user alone; the system file, written by
    // an earlier servio, for users that have no file of their own.
    if (owner != kSystemDomain ? domain != owner : domain != kSystemDomain && disabled.count(domain) != 0) continue;
    const auto* array = labels.asArray();
    if (array == nullptr) continue;
    // Makes an entry even for an empty array. A user who has enabled all labels again thus still
    // counts as having a file, and old entries in the system file do not come back.
    auto& kept = disabled[domain];
    for (const auto& label : *array) {
      const auto* text = label.asString();
      // One unusable entry is dropped on its own; the rest of the list still counts.
      if (text == nullptr || text->empty() || text->size() > kMaximumLabelLength || holdsNul(*text)) continue;
      // Tested before the insert, so once 256 labels are kept the next usable entry ends the list,
      // even if it repeats one of them.
      if (kept.size() >= kMaximumDisabledLabelsPerDomain) {
        cut.push_back(domain);
        break;
      }
      kept.insert(*text);
    }
  }
  return cut;
}

std::optional<std::string> Supervisor::saveOverridesLocked(DomainKey domain) {
  // The whole file is rewritten from memory, so the caller changes disabled_ first and undoes that
  // if this fails.
  Array array;
  for (const auto& label : disabled_[domain]) array.push_back(Value(label));
  Dictionary overrides;
  overrides[domain == kSystemDomain ? "system" : std::to_string(domain)] = Value(std::move(array));
  const auto folder = options_.overridesPath.substr(0, options_.overridesPath.rfind('/'));
  int error = 0;
  const auto folderFd = openFolder(folder, error, mode_t{0700});
  if (!folderFd) return folder + ": " + std::strerror(error);
  // In a folder that others own or can write to, they could swap the files. The check is made on
  // the open descriptor, and the writes below go through the same one, so the folder checked is
  // the folder written.
  struct stat info {};
  if (::fstat(folderFd.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return folder + " is not servio's own folder";
  }
  const auto name = overridesFileName(domain);
  // The text goes to a temporary name, is flushed, and is then renamed over the old file. A reader
  // or a crash meets either the old list or the new one, not half of one. A leftover from an
  // earlier attempt is removed first, as O_EXCL would refuse to open it.
  const auto temporary = name + ".new";
  ::unlinkat(folderFd.get(), temporary.c_str(), 0);
  UniqueFd file(::openat(folderFd.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  const auto text = writeXmlPropertyList(Value(std::move(overrides)));
  const bool written =
      file && ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
      (domain == kSystemDomain || ::fchown(file.get(), static_cast<uid_t>(domain), static_cast<gid_t>(-1)) == 0) &&
      ::fsync(file.get()) == 0 && ::renameat(folderFd.get(), temporary.c_str(), folderFd.get(), name.c_str()) == 0;
  // Reached by a failure at any step, so the temporary file may or may not exist. The reason is
  // saved before unlinkat can change errno.
  if (!written) {
    const auto reason = std::string(std::strerror(errno));
    ::unlinkat(folderFd.get(), temporary.c_str(), 0);
    return reason;
  }
  return std::nullopt;
}

void Supervisor::spawnLocked(Job& job, Clock::time_point now) {
  const auto& description = job.description;
  // Built from the most general to the most specific: inherited variables, then the account's,
  // then the job's own. Setting a name again removes the earlier entry, so a job with PATH in its
  // plist gets just that one PATH.
  std::vector<std::string> environment = inherited_;
  environment.push_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
  environment.push_back("HOME=" + job.home);
  environment.push_back("USER=" + job.userName);
  environment.push_back("LOGNAME=" + job.userName);
  if (!job.shell.empty()) environment.push_back("SHELL=" + job.shell);
  for (const auto& [name, value] : description.environment) {
    const auto prefix = name + "=";
    std::erase_if(environment, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
    environment.push_back(prefix + value);
  }
  if (description.environment.count("SERVIO_JOB_DESCRIPTION") == 0) {
    environment.push_back("SERVIO_JOB_DESCRIPTION=" + job.path);
  }
  // The job's endpoints become descriptors 3, 4, ... in the child.
  std::vector<int> endpoints;
  std::vector<std::string> endpointNames;
  for (const auto& endpoint : job.endpoints) {
    endpoints.push_back(endpoint.socket());
    endpointNames.push_back(endpoint.name());
  }
  const std::string handedPrefix = std::string(qrel::kHandedEndpointsVariable) + "=";
  // Removed after the job's own variables are added, so neither servio's environment nor a plist
  // can claim endpoints that were not handed over.
  std::erase_if(environment, [&](const std::string& entry) { return entry.rfind(handedPrefix, 0) == 0; });
  if (!endpoints.empty()) environment.push_back(handedPrefix + qrel::handedEndpointsValue(endpointNames));
  const int endpointCount = static_cast<int>(endpoints.size());
  int* const handed = endpoints.data();
  // These arrays point into the strings of description and environment. Neither may change after
  // this, since growing the vector could move its strings.
  std::vector<char*> argv;
  for (const auto& argument : description.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  // The first call has room for 64 groups. A user in 80 makes it return a negative value and set
  // groupCount to 80, and the second call fills the larger array. This is done before the fork
  // because the lookup is not allowed in the child.
  int groupCount = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(groupCount));
  if (::getgrouplist(job.userName.c_str(), job.gid, groups.data(), &groupCount) < 0) {
    groups.resize(static_cast<std::size_t>(groupCount));
    ::getgrouplist(job.userName.c_str(), job.gid, groups.data(), &groupCount);
  }
  groups.resize(static_cast<std::size_t>(std::max(groupCount, 0)));
  // Without root the ids cannot be changed, so the job runs as servio's own user.
  const bool switchUser = ::geteuid() == 0;
  const char* program = description.program.c_str();
  const char* folder = job.home.empty() ? "/" : job.home.c_str();
  const int nullFd = nullFd_.get();
  const uid_t uid = job.uid;
  const gid_t gid = job.gid;

  job.started = now;
  // Cleared so that the job is not due again while it runs; exitedLocked or a failed fork sets the
  // next time.
  job.nextStart.reset();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here: other threads may have held
    // locks at the fork.
    sigset_t none;
    // The child inherits the signals blocked for run, and a mask survives exec. Left in place, it
    // would keep the job from ever receiving the SIGTERM that stopLocked sends.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    if (nullFd >= 0) ::dup2(nullFd, STDIN_FILENO);
    // First out of the way of descriptors 3 ..., then into place; dup2 leaves
    // the copies open across exec, the close-on-exec ones go.
    for (int i = 0; i < endpointCount; ++i) {
      // With two endpoints the copies land at 5 or above, so putting the first at 3 cannot
      // overwrite the second if that happened to be open at 3. handed is the child's own copy of
      // the memory; the parent's values stay as they were.
      handed[i] = ::fcntl(handed[i], F_DUPFD_CLOEXEC, 3 + endpointCount);
      if (handed[i] < 0) ::_exit(126);
    }
    for (int i = 0; i < endpointCount; ++i) {
      // A failure in this setup ends the child with 126, and a failed execve with 127. The parent
      // sees both as ordinary exits, with the usual restart delays.
      if (::dup2(handed[i], 3 + i) < 0) ::_exit(126);
    }
    // The order matters: after setuid the process no longer has the right to change its groups. A
    // failure at any of the three must end the child, or the job would run with servio's rights.
    if (switchUser && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(126);
    }
    if (::chdir(folder) != 0 && ::chdir("/") != 0) ::_exit(126);
    ::execve(program, argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) {
    log_->write(log::Type::Error, "Cannot start " + description.label + ": " + std::strerror(errno));
    // A failed fork most likely means the machine is short of something, so the longest delay is
    // used. This sets a retry for jobs without keepAlive as well.
    job.nextStart = now + options_.maximumRestartDelay;
    return;
  }
  // The child is not reaped before this, so the pid is still surely it.
  job.pidfd = UniqueFd(options_.openPidfd ? options_.openPidfd(pid) : pidfdOpen(pid));
  // Not fatal: signalChild falls back to the pid.
  if (!job.pidfd) {
    log_->write(log::Type::Error, "No pidfd for " + description.label + " (pid " + std::to_string(pid) +
                                      "): " + std::strerror(errno) + "; signalling it by its pid");
  }
  job.pid = pid;
  log_->write(log::Type::Default, "Started " + description.label + " (pid " + std::to_string(pid) + ") as " +
                                      job.userName + ": " + description.program);
}

void Supervisor::exitedLocked(Job& job, int status, Clock::time_point now) {
  const auto& description = job.description;
  log_->write(log::Type::Default,
              description.label + " (pid " + std::to_string(job.pid) + ") " + exitText(status));
  job.pid = 0;
  job.pidfd.reset();
  job.lastExitStatus = status;
  // Clients that connect until the next start are told of servio, not of the
  // ended process, as their peer (the kernel records it at listen()).
  for (const auto& endpoint : job.endpoints) ::listen(endpoint.socket(), SOMAXCONN);
  // A job offering a Qrel service is started at load, so it is kept alive
  // too: its clients could not start it again by connecting.
  if (description.keepAlive || description.offersServices) {
    // Counts short runs in a row, whatever the exit status. With the defaults the delays are 1, 2,
    // 4, 8, 16 and 32 seconds, then 60: the seventh doubling to 64 is cut to the maximum. One run
    // of ten seconds or more sets the count to 0 and the delay back to one second.
    job.quickExits = now - job.started < options_.stableRun ? job.quickExits + 1 : 0;
    auto delay = options_.firstRestartDelay;
    for (int i = 1; i < job.quickExits && delay < options_.maximumRestartDelay; ++i) delay *= 2;
    delay = std::min(delay, options_.maximumRestartDelay);
    job.nextStart = now + delay;
    log_->write(log::Type::Default, "Restarting " + description.label + " in " + std::to_string(delay.count()) + " ms");
  } else if (description.startInterval) {
    // The interval counts from the last start, not from the exit. With 60 seconds, a job that ran
    // for 20 starts again 40 seconds later; one that ran for 90 is due at once.
    job.nextStart = std::max(now, job.started + std::chrono::seconds(*description.startInterval));
  }
}

void Supervisor::reapLocked() {
  const auto now = Clock::now();
  // Several children may end behind a single pending SIGCHLD, so this goes on until waitpid has no
  // more: 0 while the others still run, -1 when there are no children.
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    bool known = false;
    for (auto& [domain, jobs] : domains_) {
      for (auto& [label, job] : jobs) {
        if (job.pid == pid) {
          exitedLocked(job, status, now);
          known = true;
        }
      }
    }
    // Removed jobs are found here, since stopLocked cleared the pid in the table.
    const auto stopped = std::find_if(stopping_.begin(), stopping_.end(), [&](const Stopping& s) { return s.pid == pid; });
    if (stopped != stopping_.end()) {
      log_->write(log::Type::Default, stopped->label + " (pid " + std::to_string(pid) + ") " + exitText(status));
      stopping_.erase(stopped);
    } else if (!known) {
      // An orphan that servio, as the machine's reaper, adopted.
      log_->write(log::Type::Debug, "Reaped process " + std::to_string(pid));
    }
  }
}

// Starts what is due, kills what has outlived its grace, and returns the earliest time at which
// either is needed again, or nothing if only a signal or wake can bring work.
std::optional<Supervisor::Clock::time_point> Supervisor::startDueLocked(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  const auto consider = [&next](Clock::time_point when) {
    if (!next || when < *next) next = when;
  };
  for (auto& [domain, jobs] : domains_) {
    for (auto& [label, job] : jobs) {
      if (!job.nextStart) continue;
      // A job still running when it is due again waits for its end; its
      // next start is set then.
      if (*job.nextStart <= now && job.pid <= 0) spawnLocked(job, now);
      // Looked at again because spawnLocked changes it: empty after a start, a later time after a
      // failed fork.
      if (job.nextStart) consider(*job.nextStart);
    }
  }
  for (auto stopping = stopping_.begin(); stopping != stopping_.end();) {
    if (!stopping->killed && stopping->deadline <= now) {
      const auto process = stopping->label + " (pid " + std::to_string(stopping->pid) + ")";
      log_->write(log::Type::Default, process + " did not end in time; killing it");
      // Set before the signal goes out, so SIGKILL is tried only once. The entry stays listed
      // until reapLocked sees the exit.
      stopping->killed = true;
      if (const int error = signalChild(stopping->pid, stopping->pidfd, SIGKILL); error != 0 && error != ESRCH) {
        // Waiting on would hold shutdown for good; servio reaps it as an
        // orphan should it end.
        log_->write(log::Type::Error, "Cannot kill " + process + ": " + std::strerror(error) + "; no longer waiting");
        stopping = stopping_.erase(stopping);
        continue;
      }
    }
    // A killed process adds no deadline; its SIGCHLD wakes the loop.
    if (!stopping->killed) consider(stopping->deadline);
    ++stopping;
  }
  return next;
}

void Supervisor::run() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Non-blocking, so the read loop below ends when no signal is left instead of hanging.
  UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  for (;;) {
    std::optional<Clock::time_point> next;
    {
      std::lock_guard guard(mutex_);
      // Reaped first, so that restart times set by these exits enter the timeout worked out below,
      // and a process that has already ended is not taken for one past its deadline.
      reapLocked();
      const auto now = Clock::now();
      // Shutdown is complete only when the last stopping process has been reaped or given up on.
      if (shuttingDown_ && stopping_.empty()) break;
      next = startDueLocked(now);
    }
    int timeout = -1;
    if (next) {
      // The cast drops fractions, so 0.4 ms left would become 0 and the loop would spin until the
      // deadline; the added 1 makes it wait just past it. The lower bound matters because poll
      // takes a negative timeout as endless. Waking early at the 60-second cap is harmless, as the
      // times are worked out afresh.
      timeout = static_cast<int>(
          std::clamp<std::int64_t>(duration_cast<milliseconds>(*next - Clock::now()).count() + 1, 0, 60000));
    }
    pollfd fds[2] = {{signalFd.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    ::poll(fds, 2, timeout);
    std::uint64_t count = 0;
    // One read sets the counter back to zero, so any number of wakes since the last pass costs a
    // single turn of the loop.
    [[maybe_unused]] auto drained = ::read(wakeFd_.get(), &count, sizeof count);
    signalfd_siginfo info{};
    while (::read(signalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      // Needs no work here, because the next turn begins with reapLocked.
      if (info.ssi_signo == SIGCHLD) continue;
      std::lock_guard guard(mutex_);
      // A second SIGTERM or SIGINT during shutdown changes nothing; the grace periods already
      // running stay as they are.
      if (shuttingDown_) continue;
      shuttingDown_ = true;
      log_->write(log::Type::Default, "Shutting down: stopping every job");
      // A job that cannot be signalled has been logged; there is nothing to
      // wait for.
      for (auto& [domain, jobs] : domains_) {
        // Moves the running processes to stopping_, where the loop goes on waiting for them after
        // the table is cleared.
        for (auto& [label, job] : jobs) stopLocked(domain, job, "shutting down");
      }
      // With the table empty, nothing can be restarted, and load refuses new jobs from here on.
      domains_.clear();
    }
  }
}

}  // namespace vorne::servio
