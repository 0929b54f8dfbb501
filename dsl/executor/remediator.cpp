/*
 * Drives declared remediations to completion: the outer method feeds each pass's follow-ups into
 * the next pass until none remain or the cap is reached, which it reports to the collator. A pass
 * filters its list by record type, gives each non-empty group to the matching stage and joins the
 * returned follow-ups in stage order. The error helper at the top turns an exception being handled
 * into the text for a status.
 */
#include "dsl/executor/remediator.h"

#include <string>
#include <utility>

#include "dsl/executor/stage_support.h"
#include "framework/runtime/utilities/error_text.h"

namespace valdrin::dsl {

namespace stages {

// Call this from inside a catch block: the bare throw rethrows the exception being handled so the
// typed handlers can sort it, and with none active it would end the process.
std::string currentErrorText() {
  try {
    throw;
  } catch (const ValdrinPluginCompletionStatus& status) {
    return status.description();
  } catch (const std::exception& error) {
    return ErrorToString(error);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace stages

namespace {

// The records of one kind, in input order.
template <typename Record>
std::vector<Record> recordsOf(const RemediationList& records) {
  std::vector<Record> found;
  for (const auto& record : records) {
    if (const auto* typed = record.as<Record>()) found.push_back(*typed);
  }
  return found;
}

}  // namespace

VDAPIHelpersProtocol& Remediator::hub() const { return VDAPI(); }

void Remediator::remediate() {
  RemediationList pending = remediate(remediations().content);
  std::size_t passes = 1;
  while (!pending.empty()) {
    // Tested before another pass starts, so a list that empties on pass 16 ends without a failure.
    if (passes == kMaximumRemediationPasses) {
      statusReports().report(stages::failure("Remediation stopped after " + std::to_string(passes) + " passes with " +
                                             std::to_string(pending.size()) + " follow-ups still pending"));
      return;
    }
    pending = remediate(pending);
    ++passes;
  }
}

RemediationList Remediator::remediate(const RemediationList& records) {
  RemediationList followUps;
  // An empty group skips its stage entirely.
  if (const auto proxies = recordsOf<ProxyRemediation>(records); !proxies.empty()) {
    stages::append(followUps, remediateProxies(proxies));
  }
  if (const auto services = recordsOf<ServiceRemediation>(records); !services.empty()) {
    stages::append(followUps, remediateServices(services));
  }
  if (const auto processes = recordsOf<ProcessRemediation>(records); !processes.empty()) {
    stages::append(followUps, remediateProcesses(processes));
  }
  if (const auto files = recordsOf<FileRemediation>(records); !files.empty()) {
    stages::append(followUps, remediateFiles(files));
  }
  if (const auto extensions = recordsOf<LorwynAppExtensionRemediation>(records); !extensions.empty()) {
    stages::append(followUps, remediateLorwynAppExtensions(extensions));
  }
  return followUps;
}

BasicRemediator::BasicRemediator(VDPluginStatusCollator& statusReports, Remediations remediations)
    : statusReports_(&statusReports), remediations_(std::move(remediations)) {}

}  // namespace valdrin::dsl
