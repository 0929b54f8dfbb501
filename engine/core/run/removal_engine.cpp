#include "engine/core/run/removal_engine.h"

#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/core/logging/engine_log.h"
#include "engine/core/registry/family_registry.h"
#include "engine/core/run/engine_run_parts.h"
#include "engine/core/selvik/heuristics.h"
#include "engine/utilities/system_switches/system_utilities.h"
#include "platform/log/log.h"

namespace valdrin::engine {
namespace {

// A family that keeps returning work is asked at most this often per pass
// after its first answer.
constexpr int kMaxCheckCycles = 3;

void writeGeneralLine(const char* text) noexcept {
  vorne::log::Log::defaultLog()->write(vorne::log::Type::Default, text);
}

// One error record of `context` (a family's detection name) for something
// that escaped a family or a remediation. The families record their own
// failures; this only keeps one that slipped through from ending the run.
void recordEscaped(std::string_view context, std::string_view where) noexcept {
  try {
    std::string text = "Unexpected error in ";
    text += where;
    try {
      throw;
    } catch (const std::exception& error) {
      text += ": ";
      text += error.what();
    } catch (...) {
    }
    logError(context, text);
  } catch (...) {
    // Out of memory for the text: the fixed one still names the family.
    logError(context, where);
  }
}

// The family's answer to this pass's check; nothing (and an error record)
// when the check throws.
bool askFamily(MalwareFamily& family, bool primary, RemediationList& answer) noexcept {
  try {
    answer = primary ? family.primaryCheck() : family.secondaryCheck();
    return true;
  } catch (...) {
    recordEscaped(family.familyName(), primary ? "primary check" : "secondary check");
    answer.clear();
    return false;
  }
}

// Runs each remediation of the answer that needs work, each object at most
// once, and appends to `records` the pairs that its run added. A remediation
// asked again in a later cycle still holds the pairs of its earlier runs;
// those were reported with their own cycle.
void runCycle(const MalwareFamily& family, const RemediationList& answer, std::vector<ActionRecord>& records) {
  RemediationList kept;
  for (const auto& remediation : answer) {
    if (remediation && remediation->needsRemediation()) kept.push_back(remediation);
  }
  std::unordered_set<const Remediation*> run;
  for (const auto& remediation : kept) {
    // An earlier remediation of this cycle may have done this one's work.
    if (!remediation->needsRemediation() || !run.insert(remediation.get()).second) continue;
    const auto before = remediation->actionRecord().size();
    try {
      remediation->remediate();
    } catch (...) {
      recordEscaped(family.familyName(), "remediation");
    }
    const auto& record = remediation->actionRecord();
    const auto first = record.size() >= before ? before : 0;
    records.insert(records.end(), record.begin() + static_cast<std::ptrdiff_t>(first), record.end());
  }
}

void checkFamily(MalwareFamily& family, bool primary) {
  const auto started = std::chrono::steady_clock::now();
  RemediationList answer;
  int cycles = 0;
  bool answered = askFamily(family, primary, answer);
  while (answered && !answer.empty() && cycles < kMaxCheckCycles) {
    std::vector<ActionRecord> records;
    runCycle(family, answer, records);
    reportFamilyResult(family.familyName(), records);
    answered = askFamily(family, primary, answer);
    ++cycles;
  }
  if (cycles == kMaxCheckCycles) logError("Family " + family.familyName() + " max check limit reached");
  // One slow family holds the whole periodic scan, so its time is kept.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  debugLog(family.familyName() + (primary ? " primary" : " secondary") + " check took " +
           std::to_string(elapsed.count()) + " ms in " + std::to_string(cycles) + " cycles");
}

// A step of the run that must not end it.
template <typename Step>
void runStep(std::string_view context, std::string_view where, Step&& step) noexcept {
  try {
    step();
  } catch (...) {
    recordEscaped(context, where);
  }
}

}  // namespace

void checkAndRemediate(const std::vector<std::shared_ptr<MalwareFamily>>& families, bool primary) {
  for (const auto& family : families) {
    if (!family) continue;
    runStep(family->familyName(), primary ? "primary pass" : "secondary pass",
            [&] { checkFamily(*family, primary); });
  }
}

EngineRunParts productionRunParts() {
  return {makeRegisteredFamilies, [] { runSelvikHeuristicA(); }, [] { runSelvikHeuristicB(); }};
}

void runRemovalEngine(bool isRoot) { runRemovalEngine(isRoot, productionRunParts()); }

void runRemovalEngine(bool isRoot, const EngineRunParts& parts) {
  writeGeneralLine(isRoot ? "Daemon start." : "Agent start.");
  SystemUtilities::setRapidAging(true);
  setRunningAsRoot(isRoot);
  runStep("Engine", "the run", [&] {
    // Dropped when the run returns; the families live until then, so what
    // they keep carries over from the primary to the secondary pass.
    const auto families = parts.makeFamilies(isRoot);
    checkAndRemediate(families, true);
    checkAndRemediate(families, false);
  });
  if (isRoot) {
    runStep(kSelvikHeuristicAFamily, "heuristic", parts.heuristicA);
    runStep(kSelvikHeuristicBFamily, "heuristic", parts.heuristicB);
  }
  writeGeneralLine(isRoot ? "Daemon finished." : "Agent finished.");
  SystemUtilities::setRapidAging(false);
}

}  // namespace valdrin::engine
