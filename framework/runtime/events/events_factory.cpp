/*
 * Makes a new event on request and gives the caller shared ownership of it. Events that need the
 * plugin and pipeline get the factory's hub, which is held by reference and must therefore outlive
 * them; a behavioral detection event is made from the given facts alone. A provenance event can be
 * refused, so callers of getProvenanceEvent() must check for null.
 */
#include "framework/runtime/events/events_factory.h"

#include "framework/files/version/vorne_version.h"

namespace valdrin {

std::shared_ptr<KorvathPluginCompletionEventProtocol> ValdrinPluginAPIEvents::getCompletionEvent() {
  return std::make_shared<KorvathPluginCompletionEvent>(hub_);
}

std::shared_ptr<KorvathPathEventProtocol> ValdrinPluginAPIEvents::getPathEvent(
    const std::shared_ptr<VDPluginPathProtocol>& path) {
  return std::make_shared<KorvathPathEvent>(hub_, path);
}

std::shared_ptr<KorvathProcessEventProtocol> ValdrinPluginAPIEvents::getProcessEvent(
    const std::shared_ptr<VDProcessProtocol>& process) {
  return std::make_shared<KorvathProcessEvent>(hub_, process);
}

std::shared_ptr<KorvathLaunchDaemonAgentEventProtocol> ValdrinPluginAPIEvents::getLaunchDaemonAgentEvent(
    const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& service) {
  return std::make_shared<KorvathLaunchDaemonAgentEvent>(hub_, service);
}

std::shared_ptr<KorvathProvenanceEventProtocol> ValdrinPluginAPIEvents::getProvenanceEvent(
    const std::shared_ptr<VDPluginPathProtocol>& path) {
  // The version first: below 13.3 the entry is not asked at all.
  if (!files::runningVorneIsAtLeast(13, 3)) return nullptr;
  // make() can give null as well, for an entry without provenance information, so a recent enough
  // system does not guarantee an event.
  return KorvathProvenanceEvent::make(hub_, path);
}

std::shared_ptr<KorvathPluginBehavioralDetectionEventProtocol> ValdrinPluginAPIEvents::getBehavioralDetectionEvent(
    const VDBehavioralDetectionFacts& event) {
  return std::make_shared<KorvathPluginBehavioralDetectionEvent>(event);
}

}  // namespace valdrin
