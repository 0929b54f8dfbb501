// The service stage: the jobs of the service manager, each remediated once
// with five actions whatever number of records matched it.
//
// A job whose Program is a link is assessed through the link (its target
// held open, JobWithExecutable). Removing its executable removes the link;
// the target goes too when the conditions that matched read its content, by
// its device and inode, unless it is the system's own, an operating-system
// program or maker-signed code.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "dsl/conditions/linked_executable.h"
#include "dsl/executor/remediator.h"
#include "dsl/executor/job_with_executable.h"
#include "dsl/executor/stage_support.h"
#include "dsl/executor/system_items.h"
#include "framework/files/path/bundle_object.h"
#include "framework/files/path/path_protocols.h"
#include "framework/files/path/plugin_path.h"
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

// The job's Program resolved, when it is a link to a regular file.
std::shared_ptr<LinkedExecutable> linkedProgramOf(ValdrinServioDaemonAgentProtocol& job) {
  try {
    const auto executable = job.executable();
    return executable ? LinkedExecutable::resolve(executable->getPath()) : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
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

  for (const auto& listed : jobs) {
    if (!listed) continue;
    if (isSystemJob(*listed)) {
      executorLogger().info("Passing by the system's own job " + listed->label(), false);
      continue;
    }
    const auto program = linkedProgramOf(*listed);
    const std::shared_ptr<ValdrinServioDaemonAgentProtocol> job =
        program ? std::make_shared<JobWithExecutable>(listed, program) : listed;
    std::vector<const ServiceRemediation*> remediable;
    bool reportOnlyMatch = false;
    // Whether a remediable match read the linked program's target.
    bool targetMatched = false;
    for (const auto& record : records) {
      // A job record must say something about the job; without conditions
      // it would match every job on the machine.
      if (record.conditions.empty()) continue;
      if (program) program->clearExamined();
      if (!allHold(record.conditions, job)) continue;
      if (record.reportOnly) {
        reportOnlyMatch = true;
      } else {
        if (program && program->examined()) targetMatched = true;
        remediable.push_back(&record);
      }
      for (const auto& callback : record.onMatchCallbacks) {
        for (const auto& convertible : callback(job)) stages::append(followUps, convertible.asRemediations());
      }
      stages::append(followUps, record.followUpRemediations);
    }

    if (!remediable.empty()) {
      bool removeExecutable = true;
      bool deleteBundleToo = false;
      std::vector<ServiceConditions> bundleConditions;
      for (const auto* match : remediable) {
        if (match->unloadOnly) removeExecutable = false;
        if (match->deleteBundleToo) {
          deleteBundleToo = true;
          bundleConditions.push_back(match->conditions);
        }
      }
      statusReports().remediate(actionName(*job, remediable),
                                std::vector<std::function<void()>>{
                                    [job] { job->killExecutable(); },
                                    [this, job, program, removeExecutable, targetMatched] {
                                      if (!removeExecutable) return;
                                      job->removeExecutable();
                                      if (program && targetMatched) removeLinkTarget(*program);
                                    },
                                    [job] { job->unload(); },
                                    [job] { job->removePlist(); },
                                    [this, job, deleteBundleToo, bundleConditions] {
                                      if (deleteBundleToo) deleteBundle(job, bundleConditions);
                                    },
                                });
    } else if (reportOnlyMatch) {
      job->uploadMetadata();
      statusReports().report(stages::detection("Service " + job->label()));
    }
  }
  return followUps;
}

void Remediator::removeLinkTarget(const LinkedExecutable& program) {
  if (isProtectedLinkTarget(program.targetPath(), hub().codeSignature())) {
    executorLogger().info("Keeping " + program.targetPath() + ", the target of " + program.getPath() +
                              ": the system's own, an operating-system program or maker-signed",
                          false);
    return;
  }
  VDPluginPath::makeEntry(fileURLForPath(program.targetPath()))->deleteItem(program.targetIdentity());
}

void Remediator::deleteBundle(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& containing) {
  deleteBundle(containing, {});
}

void Remediator::deleteBundle(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& containing,
                              const std::vector<ServiceConditions>& matchedConditions) {
  const auto executable = containing->executable();
  const auto bundle = executable->getEnclosingBundle();
  if (!bundle) return;
  if (removalTouchesSystem(bundle->getPath())) {
    executorLogger().info("Not deleting " + bundle->description() + ": the system's own", false);
    return;
  }
  // Compared by path: the executable itself is usually gone by now (the
  // second action removed it).
  const auto mainExecutable = bundle->getBundle()->executableURL();
  bool goes = mainExecutable && mainExecutable->path() == executable->getPath();
  if (!goes && mainExecutable) {
    // A helper inside the bundle: the bundle is the family's too when its
    // own main executable meets the conditions the job matched by, and
    // those conditions are about the executable (they fail for a job with
    // none): a label alone says nothing of the application around it.
    const auto asMain = std::make_shared<JobWithExecutable>(containing, VDPluginPath::makeEntry(*mainExecutable));
    const auto withoutExecutable = std::make_shared<JobWithExecutable>(containing, nullptr);
    goes = std::any_of(matchedConditions.begin(), matchedConditions.end(), [&](const ServiceConditions& conditions) {
      return allHold(conditions, asMain) && !allHold(conditions, withoutExecutable);
    });
  }
  if (!goes) {
    executorLogger().info("Not deleting " + bundle->description() + ": " + executable->getPath() +
                              " is not its main executable, nor does that match",
                          false);
    return;
  }
  bundle->deleteItem();
}

}  // namespace valdrin::dsl
