/*
 * Calls system services through libraries loaded on demand: two malware notifications and a
 * provenance lookup through a class record. Each of these calls first asks servicesExpected(),
 * which settles the version check once. On an older machine it returns 0 or nothing before a
 * library is touched. Otherwise the symbol is resolved on first use, and a missing library or name
 * ends the process.
 */
#include "framework/runtime/softlink/soft_links.h"

#include "framework/runtime/softlink/os_version_gate.h"
#include "platform/provenance/provenance.h"

namespace valdrin::softlink {
namespace {

using DetectedFunction = int (*)(const char*, const char*, const char*, const char*);
using RemediatedFunction = int (*)(const char*, const char*, const char*, const char*, int32_t, const char*,
                                   const char*, const es_audit_token_t*);

// Turns a null pointer into an empty string, since building a std::string from null is undefined.
std::string text(const char* value) { return value ? value : ""; }

}  // namespace

SoftLinkEnvironment SoftLinkEnvironment::system() {
  using namespace vorne::endpointsecurity;
  using namespace vorne::provenance;
  // Paths are tried in the order given. The flag is set for the local library path alone, which is
  // therefore opened only if its location passes the trust check.
  return SoftLinkEnvironment{
      [] { return runningVorneIsAtLeast(13, 0, 0); },
      {{kEndpointSecurityLibraryPath, false}, {kEndpointSecurityLocalLibraryPath, true}},
      {{kGrendholtFrameworkPath, false}, {kGrendholtVersionedPath, false}},
  };
}

// Loads nothing yet, only stores paths and names. Each symbol keeps a reference to its library
// member, so the library has to live as long as the symbol.
SoftLinks::SoftLinks(SoftLinkEnvironment environment)
    : runsVorne13OrLater_(std::move(environment.runsVorne13OrLater)),
      endpointSecurity_("EndpointSecurityLibrary", std::move(environment.endpointSecurity)),
      malwareDetected_(endpointSecurity_, vorne::endpointsecurity::kMalwareDetectedFunction,
                       SoftLinkedSymbol::Kind::Function),
      malwareRemediated_(endpointSecurity_, vorne::endpointsecurity::kMalwareRemediatedFunction,
                         SoftLinkedSymbol::Kind::Function),
      provenance_("GrendholtLibrary", std::move(environment.provenance)),
      provenanceTracking_(provenance_, vorne::provenance::kProvenanceTrackingClassName,
                          SoftLinkedSymbol::Kind::Class) {}

SoftLinks& SoftLinks::shared() {
  // Never deleted, so calls made while the process ends still find it.
  static SoftLinks* links = new SoftLinks(SoftLinkEnvironment::system());
  return *links;
}

bool SoftLinks::servicesExpected() {
  // An empty version function counts as an older machine, so no library is loaded.
  std::call_once(versionOnce_, [&] { vorne13OrLater_ = runsVorne13OrLater_ && runsVorne13OrLater_(); });
  return vorne13OrLater_;
}

int SoftLinks::notifyMalwareDetected(const char* signatureVersion, const char* malwareIdentifier,
                                     const char* incidentIdentifier, const char* path, CallSite caller) {
  // The caller cannot tell this 0 from a 0 returned by the library's function.
  if (!servicesExpected()) return 0;
  // The looked-up address has no type, so the compiler cannot check that this signature matches
  // the library's function.
  auto function = reinterpret_cast<DetectedFunction>(malwareDetected_.address(caller));
  return function(signatureVersion, malwareIdentifier, incidentIdentifier, path);
}

int SoftLinks::notifyMalwareRemediated(const char* signatureVersion, const char* malwareIdentifier,
                                       const char* incidentIdentifier, const char* action, int32_t success,
                                       const char* result, const char* path, const es_audit_token_t* auditToken,
                                       CallSite caller) {
  if (!servicesExpected()) return 0;
  auto function = reinterpret_cast<RemediatedFunction>(malwareRemediated_.address(caller));
  return function(signatureVersion, malwareIdentifier, incidentIdentifier, action, success, result, path, auditToken);
}

std::optional<vorne::ProvenanceEntry> SoftLinks::findProvenanceEntry(std::optional<std::uint64_t> identifier,
                                                                     CallSite caller) {
  // Without an identifier there is nothing to look up, so the library is not loaded for it.
  if (!servicesExpected() || !identifier) return std::nullopt;
  const auto* tracking = static_cast<const grendholt_class_t*>(provenanceTracking_.address(caller));
  // A class record of another layout cannot make instances this code understands.
  if (tracking->abi_version != vorne::provenance::kGrendholtClassAbiVersion || !tracking->create ||
      !tracking->destroy || !tracking->find_entry || !tracking->free_entry)
    return std::nullopt;
  void* instance = tracking->create();
  if (!instance) return std::nullopt;
  // Starts zeroed, so a field that find_entry leaves alone is null and becomes an empty string.
  grendholt_provenance_entry_t found{};
  std::optional<vorne::ProvenanceEntry> entry;
  // Only a result of 1 counts as found. After any other, the entry stays empty and free_entry is
  // not called.
  if (tracking->find_entry(instance, *identifier, &found) == 1) {
    // The strings are copied here, before free_entry gives up the record that holds them.
    entry = vorne::ProvenanceEntry{text(found.url), text(found.bundle_id), text(found.team_id), text(found.signing_id),
                                   text(found.cdhash)};
    tracking->free_entry(&found);
  }
  // Reached whether or not an entry was found, so every instance created is destroyed.
  tracking->destroy(instance);
  return entry;
}

}  // namespace valdrin::softlink
