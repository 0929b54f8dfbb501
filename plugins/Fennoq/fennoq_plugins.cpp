/*
 * Builds the declaration that picks out the test file by size and rule, has a remediator carry it
 * out, and turns the outcome into a completion status. The remediator and the behavioural scan are
 * both tied to the inherited status collator, whose finalStatus() closes their runs. An error
 * thrown by the remediation bypasses the collator and becomes the returned status itself. The
 * behavioural scan deletes nothing: it compares recorded events with the test file's path and
 * reports.
 */
#include "plugins/Fennoq/fennoq_plugins.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "framework/files/yara/yara_api.h"
#include "framework/files/yara/yara_rule_variable.h"
#include "framework/runtime/behavior/event_database_api_protocols.h"
#include "framework/runtime/events/behavioral_detection_event.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/utilities/error_text.h"
#include "plugins/Fennoq/string_table.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;

const std::string& testFileRule() {
  static const std::string rule = makeStringConstant(table::stringTableEntry0);
  return rule;
}

// The values are matched to the fields by position, so their order must follow the declaration of
// VDBehavioralProcessFacts.
VDBehavioralProcessFacts processFacts(const VDProcessMetadata& process) {
  return {process.executableURL, process.cdhash,     process.signingID,
          process.teamID,        process.sha256Hash, process.notarized};
}

}  // namespace

const std::shared_ptr<YaraMatcherProtocol>& testFileMatcher() {
  // The lambda initialises a function-local static, so the rule is compiled on the first call, and
  // just once even when several threads make that call together.
  static const std::shared_ptr<YaraMatcherProtocol> matcher = [] {
    try {
      return VDAPI().yara()->fromRuleString(testFileRule(),
                                            {YaraRuleVariable(kFennoqPathVariable, kFennoqTestFilePath)});
    } catch (const std::exception& error) {
      // Without its rule the plugin would delete nothing and say so.
      std::fprintf(stderr, "Fatal error: the test-file rule does not compile: %s\n", ErrorToString(error).c_str());
      // abort() does not return, so the lambda needs no value on this path and no caller goes on
      // with a failed compile.
      std::abort();
    }
  }();
  return matcher;
}

dsl::Remediations fennoqDeclarations() {
  using namespace dsl;
  // The minimum of 68 is the length of the whole test string, so a copy cut to 67 bytes falls
  // below it.
  return Remediations(File(kFennoqTestFilePath, MinFileSize(kFennoqMinimumFileSize), FileYara(testFileMatcher())));
}

ValdrinPluginCompletionStatus FennoqPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                const std::optional<vorne::Dictionary>&) {
  // The declarations, and with them the matcher on first use, are built outside the try: only
  // errors from remediate() become FailedToRemediate.
  FennoqRemediator remediator(statusReports_, fennoqDeclarations());
  try {
    remediator.remediate();
  } catch (const std::exception& error) {
    return ValdrinPluginCompletionStatus(Code::FailedToRemediate,
                                         std::string("Failed to delete ") + kFennoqTestFilePath + " due to " +
                                             ErrorToString(error));
  }
  return statusReports_.finalStatus();
}

ValdrinPluginCompletionStatus FennoqBPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                 const std::optional<vorne::Dictionary>&) {
  return ValdrinPluginCompletionStatus(Code::NoThreatDetected);
}

ValdrinPluginCompletionStatus FennoqBehavioralPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                          const std::optional<vorne::Dictionary>&) {
  auto& hub = VDAPI();
  // Without a database the loop is skipped and the result comes from a collator to which this run
  // has added nothing.
  if (const auto database = hub.behavioralEvents()) {
    for (const auto& event : database->allEvents()) {
      // A plain comparison of the path texts, as the event recorded it.
      if (event.responsibleProcess.executableURL.path() != kFennoqTestFilePath) continue;
      const VDBehavioralDetectionFacts facts{event.rule, event.profileHash, processFacts(event.offenderProcess),
                                             processFacts(event.responsibleProcess)};
      // The analytics event is optional: when none is made, the threat is still reported below.
      if (auto detection = hub.event()->getBehavioralDetectionEvent(facts)) detection->send();
      statusReports_.report(ValdrinPluginCompletionStatus(Code::ThreatDetected), vorne::FileURL(kFennoqTestFilePath));
      // Of the four events that plantFennoqBehavioralEvents() writes, two match, and only the one
      // listed first gets this far.
      break;
    }
  }
  return statusReports_.finalStatus();
}

}  // namespace valdrin
