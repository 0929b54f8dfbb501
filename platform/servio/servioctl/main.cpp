// servioctl: the control tool of servio. Prints nothing on standard error on
// success and one clear line there on every failure (callers judge success by
// that silence alone).
//
//   servioctl load [-w] <plist>      load the job (-w: enable it for good first)
//   servioctl unload [-w] <plist>    remove the job (-w: disable it for good too)
//   servioctl kill <plist|label>     send SIGTERM to the job's process
//   servioctl enable <plist|label>   allow the label to load
//   servioctl disable <plist|label>  keep the label from loading
//   servioctl list                   PID, last exit status and label of each job
//   servioctl print <label>          the job's record as a property list
//   servioctl asuser <uid> <command> ...   (root) the command in that user's domain
//
// Root acts on the system domain, and on the console user's domain for a
// plist in a LaunchAgents folder; any other user on their own domain.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/facts/accounts.h"
#include "platform/facts/console_user.h"
#include "platform/posix/unique_fd.h"
#include "platform/servio/job_files.h"
#include "platform/servio/servio_client.h"
#include "platform/values/plist_io.h"

namespace {

using vorne::servio::Domain;
using vorne::servio::Outcome;
using vorne::servio::OutcomeCode;

int fail(const std::string& message) {
  std::fprintf(stderr, "servioctl: %s\n", message.c_str());
  return 1;
}

constexpr const char* kUsage =
    "usage: servioctl load [-w] <plist>        load a job (-w: enable it first)\n"
    "       servioctl unload [-w] <plist>      remove a job (-w: disable it too)\n"
    "       servioctl kill <plist|label>       send the job SIGTERM\n"
    "       servioctl enable <plist|label>     let the job be loaded again\n"
    "       servioctl disable <plist|label>    keep the job from being loaded\n"
    "       servioctl list                     PID, last exit status and label of each job\n"
    "       servioctl print <label>            the job's record as XML\n"
    "       servioctl asuser <uid> <command> ...   (root) act in that user's domain\n";

// A usage error: the usage on standard error, status 64 (EX_USAGE).
int usage() {
  std::fputs(kUsage, stderr);
  return 64;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return path;
  return std::string(buffer.data()) + "/" + path;
}

// Reads a job file with servio's own rules: no link at the last component,
// at most 1 MiB, and, for a job to load, owned by root or the user it will run
// as and writable by nobody else.
std::optional<vorne::Value> readPlist(const std::string& path, vorne::servio::FileOwners owners, std::string& reason) {
  const auto slash = path.rfind('/');
  const auto folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  vorne::UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd) {
    reason = folder + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return vorne::servio::readJobFile(folderFd.get(), path.substr(slash + 1), owners, reason);
}

bool isPlistPath(const std::string& argument) { return argument.find('/') != std::string::npos; }

struct Target {
  Domain domain = Domain::System;
  std::optional<uid_t> user;
};

// The user whose domain "asuser" named, if any.
std::optional<uid_t> asUser;

Target targetFor(const std::string& path) {
  if (asUser) return {Domain::User, *asUser};
  if (::getuid() != 0) return {Domain::User, std::nullopt};
  if (path.find("/Library/LaunchAgents/") == std::string::npos) return {Domain::System, std::nullopt};
  Target target{Domain::User, std::nullopt};
  if (const auto name = vorne::consoleUserName()) {
    try {
      if (const auto account = vorne::userNamed(*name)) target.user = account->uid;
    } catch (const std::exception&) {
    }
  }
  if (!target.user) target.user = 0;
  return target;
}

int report(const Outcome& outcome) {
  if (outcome.done()) return 0;
  return fail(outcome.text);
}

// The label and domain a plist path or a bare label names.
bool resolve(const std::string& argument, std::string& label, Target& target, std::optional<vorne::Value>* plist) {
  if (!isPlistPath(argument)) {
    label = argument;
    target = {::getuid() == 0 && !asUser ? Domain::System : Domain::User, asUser};
    return true;
  }
  const auto path = absolute(argument);
  target = targetFor(path);
  std::string reason;
  vorne::servio::FileOwners owners{::getuid(), plist == nullptr};
  if (target.user) owners.user = *target.user;
  auto value = readPlist(path, owners, reason);
  if (!value) {
    fail(path + ": " + reason);
    return false;
  }
  const auto* name = value->find("Label");
  if (name == nullptr || name->asString() == nullptr) {
    fail(path + ": not a job (no Label)");
    return false;
  }
  label = *name->asString();
  if (plist) *plist = std::move(value);
  return true;
}

vorne::servio::ServioClient clientFor(const Target& target) {
  vorne::servio::ServioClient client;
  if (target.user) client.setUserDomain(*target.user);
  return client;
}

std::string statusText(const vorne::Dictionary& job) {
  const auto found = job.find("LastExitStatus");
  if (found == job.end() || !found->second.asInt64()) return "-";
  const auto status = static_cast<int>(*found->second.asInt64());
  if (WIFSIGNALED(status)) return "-" + std::to_string(WTERMSIG(status));
  return std::to_string(WEXITSTATUS(status));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (arguments.size() >= 3 && arguments[0] == "asuser") {
    // Only root may act in another user's domain; a user may name itself.
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(arguments[1].c_str(), &end, 10);
    if (arguments[1].empty() || !std::isdigit(static_cast<unsigned char>(arguments[1][0])) || *end != '\0' ||
        errno != 0 || uid > 0x7fffffffUL) {
      return usage();
    }
    if (::getuid() != 0 && uid != ::getuid()) return fail("asuser " + arguments[1] + ": only root acts for another user");
    asUser = static_cast<uid_t>(uid);
    arguments.erase(arguments.begin(), arguments.begin() + 2);
    if (arguments.front() != "load" && arguments.front() != "unload" && arguments.front() != "kill" &&
        arguments.front() != "enable" && arguments.front() != "disable") {
      return usage();
    }
  }
  if (arguments.empty()) return usage();
  const auto command = arguments.front();
  arguments.erase(arguments.begin());
  bool persist = false;
  if ((command == "load" || command == "unload") && !arguments.empty() && arguments.front() == "-w") {
    persist = true;
    arguments.erase(arguments.begin());
  }

  if (command == "list") {
    if (!arguments.empty()) return usage();
    vorne::servio::ServioClient client;
    const auto jobs = client.copyAllJobs(::getuid() == 0 ? Domain::System : Domain::User);
    if (!jobs) return fail("Cannot reach servio");
    std::cout << "PID\tStatus\tLabel\n";
    for (const auto& value : *jobs) {
      const auto* job = value.asDictionary();
      if (job == nullptr) continue;
      const auto pid = job->find("PID");
      const auto label = job->find("Label");
      std::cout << (pid != job->end() && pid->second.asInt64() ? std::to_string(*pid->second.asInt64()) : "-")
                << "\t" << statusText(*job) << "\t"
                << (label != job->end() && label->second.asString() ? *label->second.asString() : "?") << "\n";
    }
    return 0;
  }
  if (arguments.size() != 1) return usage();
  const auto& argument = arguments.front();

  if (command == "print") {
    vorne::servio::ServioClient client;
    const auto job = client.copyJob(::getuid() == 0 ? Domain::System : Domain::User, argument);
    if (!job) return fail("Job " + argument + " is not loaded");
    std::cout << vorne::writeXmlPropertyList(vorne::Value(*job));
    return 0;
  }

  std::string label;
  Target target;
  std::optional<vorne::Value> plist;
  if (command == "load") {
    if (!isPlistPath(argument)) return fail(argument + ": load takes the path of a job plist");
    if (!resolve(argument, label, target, &plist)) return 1;
    auto client = clientFor(target);
    if (persist) {
      if (const auto enabled = client.setEnabled(target.domain, label, true); !enabled.done()) return report(enabled);
    }
    const auto* description = plist->asDictionary();
    if (description == nullptr) return fail(argument + ": not a dictionary");
    return report(client.load(target.domain, absolute(argument), *description));
  }
  if (command == "unload") {
    if (!isPlistPath(argument)) return fail(argument + ": unload takes the path of a job plist");
    if (!resolve(argument, label, target, nullptr)) return 1;
    auto client = clientFor(target);
    const auto removed = client.remove(target.domain, label);
    if (persist) {
      if (const auto disabled = client.setEnabled(target.domain, label, false); !disabled.done()) {
        return report(disabled);
      }
    }
    return report(removed);
  }
  if (command == "kill" || command == "enable" || command == "disable") {
    if (!resolve(argument, label, target, nullptr)) return 1;
    auto client = clientFor(target);
    if (command == "kill") return report(client.kill(target.domain, label, SIGTERM));
    return report(client.setEnabled(target.domain, label, command == "enable"));
  }
  return usage();
}
