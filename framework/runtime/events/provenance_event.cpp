/*
 * Builds an event from the provenance record of a path: the identity of the recorded producer,
 * plus hashes of the producer's file and of the path itself. `make()` gives null instead of an
 * event when there is no record, and the constructor fills the whole payload, so the event is
 * complete once it exists.
 */
#include "framework/runtime/events/provenance_event.h"

#include "framework/files/path/plugin_path.h"
#include "framework/runtime/events/common_event_payload.h"
#include "framework/runtime/events/event_file_hash.h"
#include "framework/runtime/utilities/sanitize_path.h"

namespace valdrin {
namespace {

// The entry as a file, or null when it is none or cannot be asked.
std::shared_ptr<VDPluginFileProtocol> fileOf(VDPluginPathProtocol& entry) {
  try {
    return entry.asFile();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::shared_ptr<KorvathProvenanceEvent> KorvathProvenanceEvent::make(const VDAPIHelpersProtocol& hub,
                                                                     std::shared_ptr<VDPluginPathProtocol> path) {
  std::shared_ptr<VDProvenanceInfoProtocol> info;
  // A lookup that throws leaves `info` null and ends like a path without provenance.
  try {
    info = path ? path->getProvenanceInfo() : nullptr;
  } catch (const std::exception&) {
  }
  if (!info) return nullptr;
  return std::make_shared<KorvathProvenanceEvent>(hub, std::move(info), std::move(path));
}

KorvathProvenanceEvent::KorvathProvenanceEvent(const VDAPIHelpersProtocol& hub,
                                               std::shared_ptr<VDProvenanceInfoProtocol> info,
                                               std::shared_ptr<VDPluginPathProtocol> entry)
    : VDEventTessimar(kProvenanceEventName), provenanceInfo(std::move(info)), path(std::move(entry)), hub_(hub) {
  buildPayload();
}

// Uses `provenanceInfo` and `path` without checking them; `make()` returns early when either is
// missing.
void KorvathProvenanceEvent::buildPayload() {
  VDEventPayload payload;
  commonEventPayload(payload, hub_);
  payload["provenance_bundleid"] = provenanceInfo->bundleID();
  payload["provenance_cdhash"] = provenanceInfo->cdhash();
  payload["provenance_filename"] = VDSanitizePath(provenanceInfo->url().path());
  payload["provenance_signingid"] = provenanceInfo->signingID();
  payload["provenance_teamid"] = provenanceInfo->teamID();
  // The producer is looked up at its recorded location, so without a file there the event simply
  // goes without "provenance_sha256".
  if (const auto producer = VDPluginPath::makeEntry(provenanceInfo->url())) {
    if (const auto file = fileOf(*producer)) setFileHashEntry(*file, "provenance_sha256", payload);
  }
  if (const auto file = fileOf(*path)) setFileHashEntry(*file, "file_sha256", payload);
  eventPayload = std::move(payload);
}

}  // namespace valdrin
