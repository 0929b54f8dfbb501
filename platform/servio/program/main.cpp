// servio: the Vorne machine's service manager. Loads the jobs of the system
// folders into the system domain and the console user's agents into that
// user's domain, runs them, and serves the job interface over Qrel.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/facts/accounts.h"
#include "platform/facts/console_user.h"
#include "platform/log/log.h"
#include "platform/qrel/configuration.h"
#include "platform/qrel/listener.h"
#include "platform/servio/job_files.h"
#include "platform/servio/servio_export.h"
#include "platform/servio/supervisor.h"

namespace {

using vorne::servio::DomainKey;

const std::vector<std::string> kBases = {"/System", "/Library/Orvel/System", ""};

void loadFolder(vorne::servio::Supervisor& supervisor, const vorne::log::Log& log, DomainKey domain,
                const std::string& folder, uid_t owner) {
  const auto refused = [&log](const std::string& path, const std::string& reason) {
    log.write(vorne::log::Type::Error, "Refusing job " + path + ": " + reason);
  };
  for (const auto& file : vorne::servio::readJobFolder(folder, {owner}, refused)) {
    supervisor.load(domain, file.path, file.plist);
  }
}

}  // namespace

int main() {
  // Blocked before any thread starts, so only the main loop's signalfd sees them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (::geteuid() != 0) {
    std::fprintf(stderr, "servio: must run as root\n");
    return 1;
  }
  // Orphans of the jobs are reaped here too.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  vorne::log::Log log("com.orvel.servio", "boot");
  static vorne::servio::Supervisor supervisor({});
  for (const auto& base : kBases) {
    loadFolder(supervisor, log, vorne::servio::kSystemDomain, base + "/Library/LaunchDaemons", 0);
  }
  if (const auto name = vorne::consoleUserName()) {
    std::optional<vorne::UserAccount> account;
    try {
      account = vorne::userNamed(*name);
    } catch (const std::exception&) {
    }
    if (account) {
      const auto domain = static_cast<DomainKey>(account->uid);
      for (const auto& base : kBases) loadFolder(supervisor, log, domain, base + "/Library/LaunchAgents", 0);
      loadFolder(supervisor, log, domain, account->home + "/Library/LaunchAgents", account->uid);
    } else {
      log.write(vorne::log::Type::Error, "No account for the console user " + *name + "; no agents loaded");
    }
  }

  static auto exported = vorne::servio::makeServioExport(supervisor);
  static auto listener = vorne::qrel::Listener::forService(vorne::servio::kServiceName);
  listener->setDelegate(exported);
  try {
    listener->resume();
  } catch (const std::exception& error) {
    log.write(vorne::log::Type::Fault, std::string("Cannot offer the job service: ") + error.what());
  }
  log.write(vorne::log::Type::Default, "servio running as pid " + std::to_string(::getpid()));
  supervisor.run();
  listener->invalidate();
  log.write(vorne::log::Type::Default, "servio ended");
  return 0;
}
