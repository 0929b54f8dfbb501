/*
 * Feeds scripted remediation lists to the engine, and runs remediations for a test and reads back
 * what they left. Each check of the family counts its call and takes the front list off its own
 * queue, so the primary and secondary scripts advance independently. The capture's run collects
 * action records from the objects themselves, while file actions and reports are picked by domain
 * from the message records.
 */
#include "engine/core/testing/scripted_family.h"

#include <algorithm>

#include "engine/core/logging/tracer_domains.h"

namespace valdrin::engine::testing {
namespace {

RemediationList next(std::deque<RemediationList>& script) {
  if (script.empty()) return {};
  RemediationList answer = std::move(script.front());
  script.pop_front();
  return answer;
}

}  // namespace

ScriptedFamily::ScriptedFamily(std::string name, bool isRoot) : MalwareFamily(isRoot) {
  setFamilyName(std::move(name));
}

// Replaces what is left of an earlier script; the call count goes on.
void ScriptedFamily::scriptPrimary(std::vector<RemediationList> answers) {
  primary_.assign(answers.begin(), answers.end());
}

void ScriptedFamily::scriptSecondary(std::vector<RemediationList> answers) {
  secondary_.assign(answers.begin(), answers.end());
}

RemediationList ScriptedFamily::primaryCheck() {
  ++primaryCalls_;
  return next(primary_);
}

RemediationList ScriptedFamily::secondaryCheck() {
  ++secondaryCalls_;
  return next(secondary_);
}

std::vector<ActionRecord> CycleCapture::run(const RemediationList& remediations) {
  std::vector<ActionRecord> pairs;
  std::vector<const Remediation*> done;
  for (const auto& remediation : remediations) {
    // Compared by address, so an object listed twice runs once even if it still needs work
    // afterwards, while two objects for the same target both run.
    if (std::find(done.begin(), done.end(), remediation.get()) != done.end()) continue;
    done.push_back(remediation.get());
    if (!remediation->needsRemediation()) continue;
    remediation->remediate();
    const auto& record = remediation->actionRecord();
    pairs.insert(pairs.end(), record.begin(), record.end());
  }
  return pairs;
}

std::vector<std::pair<std::string, std::string>> CycleCapture::fileActions() const {
  std::vector<std::pair<std::string, std::string>> actions;
  for (const auto& record : records_.records(kTracerFileActionDomain)) {
    // A missing key becomes an empty text rather than dropping the record, so the number of pairs
    // stays true.
    actions.emplace_back(record.value(kTracerFileNameKey).value_or(""),
                         record.value(kTracerFileStatusKey).value_or(""));
  }
  return actions;
}

std::vector<CapturedReport> CycleCapture::reports() const {
  std::vector<CapturedReport> reports;
  for (const auto& record : records_.records(kTracerLogEventDomain)) {
    reports.push_back({record.value("com.orvel.message.file_name").value_or(""),
                       record.value("com.orvel.message.event_type").value_or(""),
                       record.value("com.orvel.message.event_status").value_or(""),
                       record.value("com.orvel.message.malware_family").value_or("")});
  }
  return reports;
}

}  // namespace valdrin::engine::testing
