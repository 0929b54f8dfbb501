/*
 * Fills a path event's payload in one of two ways and sends it in a fixed order. buildPayload
 * first asks pathEventFileFacts, which answers for a plain regular file from a single open. When
 * that gives nothing, as for a directory, a link, a subclass or a missing item, each value is
 * asked of the entry and a failing one is left out. send refreshes only the action and status, so
 * the other entries still show the item as it was at construction, while toJson reads the entry
 * anew.
 */
#include "framework/runtime/events/path_event.h"

#include <chrono>

#include "framework/files/path/path_api.h"
#include "framework/runtime/events/common_event_payload.h"
#include "framework/runtime/events/event_file_hash.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/events/malware_notifications.h"
#include "framework/runtime/events/path_event_file.h"
#include "framework/files/path/path_links.h"
#include "framework/files/path/signature_links.h"
#include "framework/runtime/utilities/hex.h"
#include "framework/runtime/utilities/sanitize_path.h"
#include "framework/system/codesign/code_signature_protocol.h"

namespace valdrin {
namespace {

// The double keeps the fraction of a second: 1700000000500 ms becomes 1700000000.5.
double secondsSince1970(vorne::Date date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); }

// The value the source gives, or nothing when it throws or gives nothing.
template <typename Source>
std::optional<vorne::Value> entryValue(Source&& source) {
  try {
    // A source may return a plain Value or an optional one, so it can also report "nothing"
    // without throwing.
    return source();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::shared_ptr<KorvathProvenanceEventProtocol> provenanceOf(const VDAPIHelpersProtocol& hub,
                                                             const std::shared_ptr<VDPluginPathProtocol>& path) {
  const auto factory = hub.event();
  return factory ? factory->getProvenanceEvent(path) : nullptr;
}

// An entry whose type cannot be read counts as no directory, so a missing item gets neither the
// directory MIME type nor a main executable's hash.
bool isDirectory(VDPluginPathProtocol& entry) {
  try {
    return entry.getType() == VDPluginPathType::directory;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string rawValue(KorvathPathEventAction action) {
  switch (action) {
    case KorvathPathEventAction::PathDelete: return "path_delete";
    case KorvathPathEventAction::SignatureHit: return "signature_hit";
    case KorvathPathEventAction::Report: return "report";
  }
  return "report";
}

std::optional<KorvathPathEventAction> korvathPathEventAction(std::string_view raw) {
  for (const auto action :
       {KorvathPathEventAction::PathDelete, KorvathPathEventAction::SignatureHit, KorvathPathEventAction::Report}) {
    if (raw == rawValue(action)) return action;
  }
  return std::nullopt;
}

// Members are initialised in the order the class declares them: path before provenance.
// provenanceOf must be given path, because entry has been moved from by then, and path must stay
// declared first.
KorvathPathEvent::KorvathPathEvent(const VDAPIHelpersProtocol& hub, std::shared_ptr<VDPluginPathProtocol> entry)
    : VDEventTessimar(kPathEventName), path(std::move(entry)), provenance(provenanceOf(hub, path)), hub_(hub) {
  buildPayload();
}

void KorvathPathEvent::setActionEntries(VDEventPayload& payload) const {
  payload["event_type"] = rawValue(action);
  if (status) setStatusEntries(*status, payload);
}

void KorvathPathEvent::buildPayload() {
  VDEventPayload payload;
  commonEventPayload(payload, hub_);
  setActionEntries(payload);
  payload["filesystem_path"] = VDSanitizePath(path->getPath());
  const auto facts = pathEventFileFacts(*path, kEventHashSizeLimit);
  if (facts) {
    payload["date_created"] = secondsSince1970(facts->created);
    payload["date_modified"] = secondsSince1970(facts->modified);
    addFileEntries(*facts, payload);
  } else {
    // Each date has its own guard, so a failure to read the creation date does not cost the
    // modification date.
    setPayloadValue(entryValue([&] { return vorne::Value(secondsSince1970(path->getCreationDate())); }),
                    "date_created", payload);
    setPayloadValue(entryValue([&] { return vorne::Value(secondsSince1970(path->getModificationDate())); }),
                    "date_modified", payload);
    addFileEntries(payload);
  }
  // A file with no signature mark is answered for without loading its
  // signature, when the signature API is one that would load it from disk.
  const bool knownUnsigned = facts && !facts->mayBeSigned;
  const auto signatures = hub_.codeSignature();
  // An API that does not read from disk is still asked, even about a file without a mark, since
  // its answer need not follow from the file's bytes.
  if (knownUnsigned && signatures && readsSignaturesFromDisk(*signatures)) {
    // Validity is the one signature entry written here. The code hash, timestamp and team are left
    // out, as they are for a signature that has none.
    payload["signature_is_valid"] = false;
  } else {
    addSignatureEntries(payload);
  }
  setPayloadValue(entryValue([&] { return vorne::Value(path->isQuarantined()); }), "quarantined", payload);
  // The check is on the signature API linked to the file API, not on the hub's, because the call
  // being skipped is the path's own isNotarized.
  if (knownUnsigned && readsSignaturesFromDisk(*fileAPILinks().signatures)) {
    payload["notarization_status"] = false;
  } else {
    setPayloadValue(entryValue([&] { return vorne::Value(path->isNotarized()); }), "notarization_status", payload);
  }
  eventPayload = std::move(payload);
}

void KorvathPathEvent::addFileEntries(const PathEventFileFacts& facts, VDEventPayload& payload) {
  if (facts.tooLargeToHash) {
    logSkippedHash(path->description(), "file_sha256");
  } else if (facts.sha256) {
    payload["file_sha256"] = toHexString(*facts.sha256, false);
  }
  payload["file_size"] = facts.size;
  // Keeps the first line only: "text/plain; charset=us-ascii\nsecond line" loses its second line.
  // Without a newline find gives npos, and substr then returns the whole text.
  if (facts.mimeType) payload["mime_type"] = facts.mimeType->substr(0, facts.mimeType->find('\n'));
}

void KorvathPathEvent::addFileEntries(VDEventPayload& payload) {
  std::shared_ptr<VDPluginFileProtocol> file;
  try {
    file = path->asFile();
  } catch (const std::exception&) {
  }
  if (!file) {
    if (isDirectory(*path)) payload["mime_type"] = "inode/directory; charset=binary";
    return;
  }
  setFileHashEntry(*file, "file_sha256", payload);
  setPayloadValue(entryValue([&] { return vorne::Value(file->getSize()); }), "file_size", payload);
  try {
    const auto mime = file->getMimeType();
    payload["mime_type"] = mime.substr(0, mime.find('\n'));
  } catch (const std::exception&) {
  }
}

void KorvathPathEvent::addSignatureEntries(VDEventPayload& payload) {
  std::shared_ptr<VDCodeSignatureProtocol> signature;
  try {
    if (const auto api = hub_.codeSignature()) signature = api->getSignature(path);
  } catch (const std::exception&) {
  }
  // No API, a throw and a null signature all end here with no signature entries at all. An
  // unsigned item for which a signature object exists goes on and gets "signature_is_valid" false.
  if (!signature) return;
  setPayloadValue(entryValue([&]() -> std::optional<vorne::Value> {
                    const auto cdhash = signature->getCDHash();
                    if (!cdhash) return std::nullopt;
                    return vorne::Value(toHexString(cdhash->data(), false));
                  }),
                  "signature_cdhash", payload);
  setPayloadValue(entryValue([&]() -> std::optional<vorne::Value> {
                    const auto date = signature->getSecureSigningDate();
                    if (!date) return std::nullopt;
                    return vorne::Value(secondsSince1970(*date));
                  }),
                  "signature_secure_timestamp", payload);
  setPayloadValue(entryValue([&]() -> std::optional<vorne::Value> {
                    const auto team = signature->getTeamIdentifier();
                    if (!team) return std::nullopt;
                    return vorne::Value(*team);
                  }),
                  "signature_team_id", payload);
  setPayloadValue(entryValue([&] { return vorne::Value(signature->isValid()); }), "signature_is_valid", payload);
  // A bundle's hash is its main executable's.
  if (!isDirectory(*path)) return;
  std::shared_ptr<VDPluginFileProtocol> executable;
  try {
    executable = signature->getMainExecutable();
  } catch (const std::exception&) {
  }
  // addFileEntries gave a directory no hash, so this fills a key that is still free.
  if (executable) setFileHashEntry(*executable, "file_sha256", payload);
}

void KorvathPathEvent::send() {
  if (provenance) provenance->send();
  // Runs before the base send and before notify, which reads "event_type" and "status_code" back
  // from this payload.
  setActionEntries(eventPayload);
  VDEventTessimar::send();
  if (malwareNotificationsAvailable()) notify();
  try {
    structuredLogger.logJson(toJson());
  } catch (const std::exception& error) {
    // Typically the entry is gone (a removal): its dates cannot be read.
    logger.error("No JSON line for " + description() + " of " + path->description() + ": " + error.what(), false);
  }
}

// Takes its texts from the payload, with a fallback for each absent key: without a plugin the
// malware id is "Unknown malware id".
void KorvathPathEvent::notify() const {
  const auto notifications = malwareNotifications();
  const auto version = payloadText(eventPayload, "korvath_version", "Unknown version");
  const auto malware = payloadText(eventPayload, "plugin_identifier", "Unknown malware id");
  const auto incident = payloadText(eventPayload, "korvath_pipeline_id", "Unknown id");
  if (action == KorvathPathEventAction::PathDelete) {
    // Success needs a stored status whose code is 0. A removal sent without a status is therefore
    // reported as not successful, with the result "Unknown path event result". The path is the
    // entry's own, not the sanitised text of the payload.
    notifications->remediated(version, malware, incident,
                              payloadText(eventPayload, "event_type", "Unknown path action"),
                              status && status->code() == 0,
                              payloadText(eventPayload, "status_code", "Unknown path event result"), path->getPath());
  } else {
    notifications->detected(version, malware, incident, path->getPath());
  }
}

vorne::json::Json KorvathPathEvent::toJson() const {
  vorne::json::Json json;
  json["path"] = VDPluginPathEncoded(*path).toJson();
  json["status"] = status ? vorne::json::Json(status->toJson()) : vorne::json::Json(nullptr);
  json["action"] = rawValue(action);
  return json;
}

}  // namespace valdrin
