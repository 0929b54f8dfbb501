/*
 * Builds job objects from two sources: the records the service manager holds for a domain, and the
 * files of the standard and per-user folders. Each source has a template that makes one object per
 * entry, and logs and skips an entry it rejects, so that a bad one does not cost the rest. Both
 * hand links_ to every job they make. The agent listing without a name adds the calling user's
 * folder through the overload that takes one, and turns that overload's error into a log line.
 */
#include "framework/system/servio/servio_api.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "framework/files/path/path_api.h"
#include "platform/facts/accounts.h"
#include "platform/servio/servio_client.h"
#include "framework/system/servio/servio_error.h"

namespace valdrin {
namespace {

// A job file or folder that is a symbolic link could make this process (often
// root) read a file of another user as one of this folder's jobs.
bool isSymbolicLink(const std::string& path) {
  // lstat looks at the link itself, and only at the last part of the path. A path that cannot be
  // read gives false, and the caller then fails when it opens it.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The order here is the order of the returned jobs.
const std::vector<std::string> kBaseFolders = {"/System", "/Library/Orvel/System", "/"};

// The base "/" is dropped to avoid a double slash: "/" with LaunchDaemons gives
// /Library/LaunchDaemons, and "/System" gives /System/Library/LaunchDaemons.
std::string joined(const std::string& base, const std::string& kind) {
  return (base == "/" ? std::string() : base) + "/Library/" + kind;
}

}  // namespace

ValdrinPluginServioAPI::ValdrinPluginServioAPI(std::shared_ptr<ValdrinPluginAPIPath> files,
                                               std::shared_ptr<ValdrinPluginProcessAPIProtocol> processes)
    : ValdrinPluginServioAPI(VDServioLinks{std::move(files), std::move(processes), vorne::servio::machineJobManager()}) {}

ValdrinPluginServioAPI::ValdrinPluginServioAPI(VDServioLinks links) : links_(std::move(links)) {}

template <typename Job>
ValdrinPluginServioAPIProtocol::Jobs ValdrinPluginServioAPI::loadedJobs(vorne::servio::Domain domain) {
  const auto dictionaries = links_.manager->copyAllJobs(domain);
  // No list is an error, while an empty list is a valid answer and returns no jobs.
  if (!dictionaries) throw VDServioError(VDServioError::Internal, "The service manager gave no job list");
  Jobs jobs;
  for (const auto& value : *dictionaries) {
    const auto* dictionary = value.asDictionary();
    if (dictionary == nullptr) {
      logger_.error("Skipping a loaded job that is not a dictionary", true);
      continue;
    }
    try {
      jobs.push_back(std::make_shared<Job>(links_, *dictionary));
    } catch (const VDServioError& error) {
      // One bad record must not hide every other loaded job.
      logger_.error("Skipping a loaded job: " + error.message(), true);
    }
  }
  return jobs;
}

ValdrinPluginServioAPIProtocol::Jobs ValdrinPluginServioAPI::getLoadedAgents() {
  return loadedJobs<ValdrinServioAgent>(vorne::servio::Domain::User);
}

ValdrinPluginServioAPIProtocol::Jobs ValdrinPluginServioAPI::getLoadedDaemons() {
  return loadedJobs<ValdrinServioDaemonAgent>(vorne::servio::Domain::System);
}

// The domain pack is empty for daemons and holds one VDServioAgentDomain for agents; it is passed
// on unchanged as the last constructor arguments of Job.
template <typename Job, typename... AgentDomain>
void ValdrinPluginServioAPI::addFolderJobs(const std::string& folder, const std::string& failure, Jobs& jobs,
                                           AgentDomain... domain) {
  std::vector<std::shared_ptr<VDPluginPathProtocol>> children;
  if (isSymbolicLink(folder)) {
    logger_.error("Not reading " + folder + ": a symbolic link", true);
    return;
  }
  try {
    children = links_.files->getEntry(folder)->asDirectory()->getChildren();
  } catch (const std::exception&) {
    return;  // a missing standard folder is no news
  }
  for (const auto& child : children) {
    try {
      // Thrown rather than logged here, so a link gets the same log line as any other child that
      // makes no job.
      if (isSymbolicLink(child->getPath())) {
        throw VDServioError(VDServioError::InvalidPlist, child->getPath() + " is a symbolic link");
      }
      jobs.push_back(std::make_shared<Job>(links_, child->asFile(), domain...));
    } catch (const std::exception& error) {
      logger_.error(failure + child->description() + ": " + servioErrorText(error), true);
    }
  }
}

ValdrinPluginServioAPIProtocol::Jobs ValdrinPluginServioAPI::getLaunchDaemons() {
  Jobs jobs;
  for (const auto& base : kBaseFolders) {
    addFolderJobs<ValdrinServioDaemonAgent>(joined(base, "LaunchDaemons"), "Failed to parse ", jobs);
  }
  return jobs;
}

ValdrinPluginServioAPIProtocol::Jobs ValdrinPluginServioAPI::getLaunchAgents() {
  Jobs jobs;
  for (const auto& base : kBaseFolders) {
    addFolderJobs<ValdrinServioAgent>(joined(base, "LaunchAgents"), "Failed to load ", jobs,
                                      VDServioAgentDomain::everyUser());
  }
  std::string user;
  try {
    // Needed only for the user's own folder, so a failure returns the standard agents already
    // collected.
    user = vorne::currentUserName();
  } catch (const std::exception& error) {
    logger_.error("No user name for this process (" + servioErrorText(error) + "); only the standard agents are listed",
                  true);
    return jobs;
  }
  // The standard folders were read: a user without a home folder costs only
  // that user's own agents.
  try {
    auto own = getLaunchAgents(user);
    jobs.insert(jobs.end(), own.begin(), own.end());
  } catch (const VDServioError& error) {
    logger_.error(error.message(), true);
  }
  return jobs;
}

ValdrinPluginServioAPIProtocol::Jobs ValdrinPluginServioAPI::getLaunchAgents(const std::string& forUser) {
  std::shared_ptr<VDPluginPathProtocol> home;
  try {
    home = links_.files->getHomeDirectory(forUser);
  } catch (const std::exception& error) {
    throw VDServioError(VDServioError::Internal,
                        "Could not locate home directory for user " + forUser + ": " + servioErrorText(error));
  }
  Jobs jobs;
  std::string folder;
  try {
    // Library is checked by itself because the check in addFolderJobs() sees only the last part,
    // LaunchAgents; a link one level up would go unnoticed there.
    const auto library = home->getURL().appendingPathComponent("Library", true);
    if (isSymbolicLink(library.path())) {
      logger_.error("Not reading " + library.path() + ": a symbolic link", true);
      return jobs;
    }
    folder = library.appendingPathComponent("LaunchAgents", true).path();
  } catch (const std::exception&) {
    return jobs;
  }
  // The agents of a user's own folder are loaded in that user's domain.
  std::optional<vorne::UserAccount> account;
  // An error and an empty result both leave account unset. The agents are then still listed, with
  // own() as their domain in place of the user's uid.
  try {
    account = vorne::userNamed(forUser);
  } catch (const std::exception& error) {
    logger_.error("No account for " + forUser + " (" + servioErrorText(error) + ")", true);
  }
  addFolderJobs<ValdrinServioAgent>(folder, "Failed to load ", jobs,
                                    account ? VDServioAgentDomain::user(account->uid) : VDServioAgentDomain::own());
  return jobs;
}

}  // namespace valdrin
