#pragma once
// The provenance event: where an entry came from, as the operating system
// recorded it (the program that produced the file). A path event makes the
// one of its entry and sends it just before itself.

#include <memory>

#include "framework/files/path/path_protocols.h"
#include "framework/runtime/events/event_tessimar.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/process/provenance_info.h"

namespace valdrin {

class KorvathProvenanceEventProtocol : public virtual VDEventProtocol {};

inline constexpr const char* kProvenanceEventName = "com.orvel.korvath.file-provenance-info";

class KorvathProvenanceEvent : public VDEventTessimar, public KorvathProvenanceEventProtocol {
 public:
  // The failable initialiser: null when the entry has no provenance
  // information (nothing is logged then, not even the never-sent line).
  static std::shared_ptr<KorvathProvenanceEvent> make(const VDAPIHelpersProtocol& hub,
                                                      std::shared_ptr<VDPluginPathProtocol> path);

  KorvathProvenanceEvent(const VDAPIHelpersProtocol& hub, std::shared_ptr<VDProvenanceInfoProtocol> provenanceInfo,
                         std::shared_ptr<VDPluginPathProtocol> path);

  void send() override { VDEventTessimar::send(); }
  // Common entries, the five provenance texts, then the SHA-256 of the
  // producing program's file and of the entry, each when it is a file.
  void buildPayload();

  const std::shared_ptr<VDProvenanceInfoProtocol> provenanceInfo;
  const std::shared_ptr<VDPluginPathProtocol> path;

 private:
  const VDAPIHelpersProtocol& hub_;
};

}  // namespace valdrin
