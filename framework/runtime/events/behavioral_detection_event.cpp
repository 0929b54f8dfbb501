/*
 * Turns one detection record into a finished analytics payload inside the constructor: the
 * record's own entries go in first, then those about where the offender's executable came from.
 * File paths pass through VDSanitizePath before they are stored. A lookup that throws costs the
 * entries that depend on it, not the event.
 */
#include "framework/runtime/events/behavioral_detection_event.h"

#include "framework/files/path/plugin_path.h"
#include "framework/runtime/events/event_file_hash.h"
#include "framework/runtime/utilities/sanitize_path.h"

namespace valdrin {

KorvathPluginBehavioralDetectionEvent::KorvathPluginBehavioralDetectionEvent(const VDBehavioralDetectionFacts& event)
    : VDEventTessimar(kBehavioralDetectionEventName) {
  const auto& offender = event.offender;
  const auto& responsible = event.responsible;
  eventPayload = {
      {"behavior", event.rule},
      {"exec_cdhash", offender.cdhash},
      {"exec_filename", VDSanitizePath(offender.executableURL.path())},
      {"exec_is_notarized", offender.notarized},
      {"exec_teamid", offender.teamID},
      {"exec_signingid", offender.signingID},
      {"profile_hash", event.profileHash},
      {"responsible_cdhash", responsible.cdhash},
      {"responsible_filename", VDSanitizePath(responsible.executableURL.path())},
      {"responsible_is_notarized", responsible.notarized},
      {"responsible_sha256", responsible.sha256Hash},
      {"responsible_signingid", responsible.signingID},
      {"responsible_teamid", responsible.teamID},
  };
  std::shared_ptr<VDProvenanceInfoProtocol> provenance;
  // A throw here leaves provenance null, so a failed lookup ends the same way as an executable
  // without provenance: the record's entries stand alone.
  try {
    provenance = VDPluginPath::makeEntry(offender.executableURL)->getProvenanceInfo();
  } catch (const std::exception&) {
  }
  if (!provenance) return;
  eventPayload["provenance_cdhash"] = provenance->cdhash();
  eventPayload["provenance_filename"] = VDSanitizePath(provenance->url().path());
  std::shared_ptr<VDPluginFileProtocol> producer;
  try {
    producer = VDPluginPath::makeEntry(provenance->url())->asFile();
  } catch (const std::exception&) {
  }
  // The hash needs the file at the provenance URL; the other provenance entries come from the
  // provenance info and are set even when producer is null.
  if (producer) setFileHashEntry(*producer, "provenance_sha256", eventPayload);
  eventPayload["provenance_signingid"] = provenance->signingID();
  eventPayload["provenance_teamid"] = provenance->teamID();
}

}  // namespace valdrin
