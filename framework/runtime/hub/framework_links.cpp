// The links the lower layers leave open, installed from the hub's members.
#include "framework/files/path/path_api.h"
#include "framework/files/path/path_links.h"
#include "framework/files/path/process_entries.h"
#include "framework/files/path/signature_links.h"
#include "framework/runtime/events/event_reporters.h"
#include "framework/runtime/hub/api_helpers.h"
#include "framework/system/codesign/links.h"

namespace valdrin {

void installFrameworkLinks(VDAPIHelpersProtocol& hub) {
  VDFileAPILinks links;
  links.pathAPI = hub.file();
  links.processAPI = hub.process();
  links.signatures = entrySignatureTests(hub.codeSignature());
  links.pathEvents = pathEventReporter(hub.event());
  installFileAPILinks(std::move(links));
  installProcessKillReporter(terminateEventReporter(hub.event()));
  installCodeSignatureLinks(fileAPICodeSignatureLinks());
  installFileAPIIntoProcessAPI();
}

}  // namespace valdrin
