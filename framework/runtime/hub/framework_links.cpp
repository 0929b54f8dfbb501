// The links the lower layers leave open, installed from the hub's members.
#include "framework/files/path/path_api.h"
#include "framework/files/path/path_links.h"
#include "framework/files/path/process_entries.h"
#include "framework/files/path/signature_links.h"
#include "framework/runtime/behavior/behavior_event.h"
#include "framework/runtime/events/behavioral_detection_event.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/events/event_reporters.h"
#include "framework/runtime/hub/api_helpers.h"
#include "framework/system/codesign/links.h"

namespace valdrin {
namespace {

VDBehavioralProcessFacts processFacts(const VDProcessMetadata& process) {
  return {process.executableURL, process.cdhash,     process.signingID,
          process.teamID,        process.sha256Hash, process.notarized};
}

// A submitted detection marked for immediate reporting becomes the
// behavioural-detection analytics event of the process's hub, made at this
// first use when nothing made it before (a host that submits events without
// running a plugin). Installed when the program starts, by this file, which
// every program that can make the hub links: the behavioural records sit
// below the hub and cannot reach it themselves.
[[maybe_unused]] const bool behaviorEventsReportThroughTheHub = [] {
  setBehaviorEventReporter([](const BehaviorEvent& event) {
    const VDBehavioralDetectionFacts facts{event.rule, event.profileHash, processFacts(event.offenderProcess),
                                           processFacts(event.responsibleProcess)};
    if (const auto factory = VDAPI().event()) {
      if (auto made = factory->getBehavioralDetectionEvent(facts)) made->send();
    }
  });
  return true;
}();

}  // namespace

void installFrameworkLinks(VDAPIHelpersProtocol& hub) {
  VDFileAPILinks links;
  links.pathAPI = hub.file();
  links.processAPI = hub.process();
  links.signatures = entrySignatureTests(hub.codeSignature());
  links.pathEvents = pathEventReporter(hub.event());
  installFileAPILinks(std::move(links));
  installProcessKillReporter(terminateEventReporter(hub.event()));
  installServioJobReporter(jobEventReporter(hub.event()));
  installCodeSignatureLinks(fileAPICodeSignatureLinks());
  installFileAPIIntoProcessAPI();
}

}  // namespace valdrin
