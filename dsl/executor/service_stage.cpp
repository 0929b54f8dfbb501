// The service stage: the jobs of the service manager, each remediated once
// with five actions whatever number of records matched it.

#include <cstdio>
#include <functional>
#include <string>

#include "dsl/executor/remediator.h"
#include "dsl/executor/stage_support.h"
#include "framework/files/path/bundle_object.h"
#include "framework/files/path/path_protocols.h"
#include "framework/runtime/logger/logger.h"
#include "framework/system/servio/servio_protocols.h"
#include "platform/facts/accounts.h"

namespace valdrin::dsl {
namespace {

using Jobs = ValdrinPluginServioAPIProtocol::Jobs;

// A tag as a quoted list element: quotes, backslashes and control
// characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// "Service: <label>", then ", tags: [...]" when a remediable match has a tag.
std::string actionName(const ValdrinServioDaemonAgentProtocol& job, const std::vector<const ServiceRemediation*>& matches) {
  std::string tags;
  for (const auto* match : matches) {
    if (!match->tag) continue;
    tags += (tags.empty() ? "" : ", ") + quoted(*match->tag);
  }
  std::string name = "Service: " + job.label();
  if (!tags.empty()) name += ", tags: [" + tags + "]";
  return name;
}

VDLogger& executorLogger() {
  static VDLogger logger{"Remediator"};
  return logger;
}

}  // namespace

RemediationList Remediator::remediateServices(const std::vector<ServiceRemediation>& records) {
  RemediationList followUps;
  Jobs jobs;
  const auto servio = hub().servio();
  // A listing that fails is reported: the jobs it would have given may be
  // the very ones declared, and the run must not end as clean.
  const auto list = [&](const std::string& what, const std::function<Jobs()>& listing) {
    try {
      if (!servio) throw std::runtime_error("no job API");
      auto found = listing();
      jobs.insert(jobs.end(), found.begin(), found.end());
    } catch (...) {
      statusReports().report(stages::failure("Failed to list " + what + ": " + stages::currentErrorText()));
    }
  };
  if (hub().isRoot()) {
    list("launch agents", [&] { return servio->getLaunchAgents(); });
    list("launch daemons", [&] { return servio->getLaunchDaemons(); });
  } else {
    // The account database knows users by their login names.
    list("the user's launch agents", [&] { return servio->getLaunchAgents(vorne::currentUserName()); });
  }

  for (const auto& job : jobs) {
    if (!job) continue;
    std::vector<const ServiceRemediation*> remediable;
    bool reportOnlyMatch = false;
    for (const auto& record : records) {
      // A job record must say something about the job; without conditions
      // it would match every job on the machine.
      if (record.conditions.empty() || !allHold(record.conditions, job)) continue;
      if (record.reportOnly) {
        reportOnlyMatch = true;
        continue;
      }
      remediable.push_back(&record);
      for (const auto& callback : record.onMatchCallbacks) {
        for (const auto& convertible : callback(job)) stages::append(followUps, convertible.asRemediations());
      }
      stages::append(followUps, record.followUpRemediations);
    }

    if (!remediable.empty()) {
      bool removeExecutable = true;
      bool deleteBundleToo = false;
      for (const auto* match : remediable) {
        if (match->unloadOnly) removeExecutable = false;
        if (match->deleteBundleToo) deleteBundleToo = true;
      }
      statusReports().remediate(actionName(*job, remediable),
                                std::vector<std::function<void()>>{
                                    [job] { job->killExecutable(); },
                                    [job, removeExecutable] {
                                      if (removeExecutable) job->removeExecutable();
                                    },
                                    [job] { job->unload(); },
                                    [job] { job->removePlist(); },
                                    [this, job, deleteBundleToo] {
                                      if (deleteBundleToo) deleteBundle(job);
                                    },
                                });
    } else if (reportOnlyMatch) {
      job->uploadMetadata();
      statusReports().report(stages::detection("Service " + job->label()));
    }
  }
  return followUps;
}

void Remediator::deleteBundle(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& containing) {
  const auto executable = containing->executable();
  const auto bundle = executable->getEnclosingBundle();
  if (!bundle) return;
  // Compared by path: the executable itself is usually gone by now (the
  // second action removed it).
  const auto mainExecutable = bundle->getBundle()->executableURL();
  if (!mainExecutable || mainExecutable->path() != executable->getPath()) {
    executorLogger().info("Not deleting " + bundle->description() + ": " + executable->getPath() +
                              " is not its main executable",
                          false);
    return;
  }
  bundle->deleteItem();
}

}  // namespace valdrin::dsl
