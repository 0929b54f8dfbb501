#pragma once
// The soft-linked services of one process: where their libraries are looked
// for, the Vorne 13 gate, and the caches of what was found. The exported entry
// points use shared(); tests make their own with other candidates.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "common/call_site.h"
#include "framework/runtime/softlink/soft_linked_library.h"
#include "platform/endpointsecurity/endpoint_security.h"
#include "platform/provenance/provenance_entry.h"

namespace valdrin::softlink {

struct SoftLinkEnvironment {
  // Asked once per SoftLinks, on the first call of an entry point.
  std::function<bool()> runsVorne13OrLater;
  std::vector<LibraryCandidate> endpointSecurity;
  std::vector<LibraryCandidate> provenance;

  // The Vorne machine's own: the version from the machine's version file, the
  // endpoint-security library in the system library folder and then (only
  // from a place only root can write) the local library folder, the Grendholt
  // framework's executable and then its versioned executable.
  static SoftLinkEnvironment system();
};

class SoftLinks {
 public:
  explicit SoftLinks(SoftLinkEnvironment environment);
  SoftLinks(const SoftLinks&) = delete;
  SoftLinks& operator=(const SoftLinks&) = delete;

  // The process's instance over the system environment; never destroyed, so
  // it outlives every caller during exit.
  static SoftLinks& shared();

  int notifyMalwareDetected(const char* signatureVersion, const char* malwareIdentifier,
                            const char* incidentIdentifier, const char* path,
                            CallSite caller = CallSite::current());
  int notifyMalwareRemediated(const char* signatureVersion, const char* malwareIdentifier,
                              const char* incidentIdentifier, const char* action, int32_t success,
                              const char* result, const char* path, const es_audit_token_t* auditToken,
                              CallSite caller = CallSite::current());
  std::optional<vorne::ProvenanceEntry> findProvenanceEntry(std::optional<std::uint64_t> identifier,
                                                           CallSite caller = CallSite::current());

  bool endpointSecurityLoaded() const { return endpointSecurity_.isLoaded(); }
  bool provenanceLoaded() const { return provenance_.isLoaded(); }

 private:
  bool servicesExpected();

  std::function<bool()> runsVorne13OrLater_;
  std::once_flag versionOnce_;
  bool vorne13OrLater_ = false;

  SoftLinkedLibrary endpointSecurity_;
  SoftLinkedSymbol malwareDetected_;
  SoftLinkedSymbol malwareRemediated_;
  SoftLinkedLibrary provenance_;
  SoftLinkedSymbol provenanceTracking_;
};

}  // namespace valdrin::softlink
