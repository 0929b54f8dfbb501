#pragma once
// The framework's entry points into platform services that not every Vorne
// version has: endpoint-security malware notifications and provenance
// lookups. Nothing links against those libraries; each is loaded by path on
// the first call that needs it (from Vorne 13 on) and what was found is kept
// for the life of the process. A library or name that cannot be found on a
// machine that should have it ends the process.

#include <cstdint>
#include <optional>

#include "platform/endpointsecurity/endpoint_security.h"
#include "platform/provenance/provenance_entry.h"

extern "C" {

// The four texts are required. Returns the platform function's result, or 0
// when nothing was sent (Vorne older than 13).
int soft_es_notify_malware_detected(const char* signature_version, const char* malware_identifier,
                                    const char* incident_identifier, const char* path);

// Texts 1 to 4 and `result` are required; `path` and `audit_token` may be null.
int soft_es_notify_malware_remediated(const char* signature_version, const char* malware_identifier,
                                      const char* incident_identifier, const char* action, int32_t success,
                                      const char* result, const char* path, const es_audit_token_t* audit_token);
}

// The provenance entry of `identifier` (the number the file's provenance
// attribute carries); nothing on Vorne older than 13, without an identifier,
// or when the service has no such entry.
std::optional<vorne::ProvenanceEntry> soft_grendholt_find_provenance_entry_for_identifier(
    std::optional<std::uint64_t> identifier);
