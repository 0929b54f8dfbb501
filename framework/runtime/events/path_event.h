#pragma once
// The path event: one file-system entry a plugin looked at, matched or
// removed. A snapshot of the entry (sanitised path, dates, size, SHA-256,
// file type, code signature, quarantine and notarisation) taken when the
// event is made, the action and its result. Sent to the analytics sink, as
// an endpoint-security notification and as one JSON line.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/completion_status.h"
#include "framework/files/path/path_protocols.h"
#include "framework/runtime/events/event_tessimar.h"
#include "framework/runtime/events/path_event_file.h"
#include "framework/runtime/events/provenance_event.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "platform/json/json.h"

namespace valdrin {

enum class KorvathPathEventAction { PathDelete, SignatureHit, Report };

// "path_delete", "signature_hit", "report".
std::string rawValue(KorvathPathEventAction action);
// An exact, case-sensitive match of a raw value; anything else gives nothing.
std::optional<KorvathPathEventAction> korvathPathEventAction(std::string_view raw);

class KorvathPathEventProtocol : public virtual VDEventProtocol {
 public:
  virtual void setAction(KorvathPathEventAction action) = 0;
  virtual void setStatus(const ValdrinPluginCompletionStatus& status) = 0;
};

inline constexpr const char* kPathEventName = "com.orvel.korvath.path";

class KorvathPathEvent : public VDEventTessimar, public KorvathPathEventProtocol {
 public:
  // Action Report, no status; the provenance event of the entry from the
  // hub's factory; the payload built now, before the caller acts on the
  // entry. `hub` outlives the event.
  KorvathPathEvent(const VDAPIHelpersProtocol& hub, std::shared_ptr<VDPluginPathProtocol> path);

  // Only stored: the payload takes them when the event is sent.
  void setAction(KorvathPathEventAction newAction) override { action = newAction; }
  void setStatus(const ValdrinPluginCompletionStatus& newStatus) override { status = newStatus; }

  // Sends the provenance event first, refreshes "event_type" and the status
  // entries, sends, raises the notification (from Vorne 13.0), then writes
  // the JSON line.
  void send() override;
  void buildPayload();

  // {"path", "status", "action"}; throws when the entry's own form cannot
  // be made (its dates cannot be read).
  vorne::json::Json toJson() const;

  std::shared_ptr<VDPluginPathProtocol> path;
  std::optional<ValdrinPluginCompletionStatus> status;
  KorvathPathEventAction action = KorvathPathEventAction::Report;
  const std::shared_ptr<KorvathProvenanceEventProtocol> provenance;

 private:
  void setActionEntries(VDEventPayload& payload) const;
  void addFileEntries(VDEventPayload& payload);
  void addFileEntries(const PathEventFileFacts& facts, VDEventPayload& payload);
  void addSignatureEntries(VDEventPayload& payload);
  void notify() const;

  const VDAPIHelpersProtocol& hub_;
};

}  // namespace valdrin
