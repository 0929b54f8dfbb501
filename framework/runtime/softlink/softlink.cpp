/*
 * Exposes the soft-linked services as free functions that hold no state of their own. Each one
 * forwards its arguments unchanged to the one instance behind SoftLinks::shared(), so the version
 * answer and the loaded libraries are common to all callers in the process. The two notification
 * functions have C linkage, while the provenance lookup passes std::optional and so is for C++
 * callers.
 */
#include "framework/runtime/softlink/softlink.h"

#include "framework/runtime/softlink/soft_links.h"

using valdrin::softlink::SoftLinks;

extern "C" int soft_es_notify_malware_detected(const char* signature_version, const char* malware_identifier,
                                               const char* incident_identifier, const char* path) {
  return SoftLinks::shared().notifyMalwareDetected(signature_version, malware_identifier, incident_identifier, path);
}

extern "C" int soft_es_notify_malware_remediated(const char* signature_version, const char* malware_identifier,
                                                 const char* incident_identifier, const char* action, int32_t success,
                                                 const char* result, const char* path,
                                                 const es_audit_token_t* audit_token) {
  return SoftLinks::shared().notifyMalwareRemediated(signature_version, malware_identifier, incident_identifier, action,
                                                     success, result, path, audit_token);
}

std::optional<vorne::ProvenanceEntry> soft_grendholt_find_provenance_entry_for_identifier(
    std::optional<std::uint64_t> identifier) {
  return SoftLinks::shared().findProvenanceEntry(identifier);
}
