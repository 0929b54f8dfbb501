#pragma once
// The endpoint-security notification library of a Vorne machine: the system
// tells it about malware that was detected or remediated. It is a shared
// library of its own, installed at kEndpointSecurityLibraryPath and loaded at
// run time by those who use it (it is not on every Vorne version); each
// notification is appended as one JSON line to kEndpointSecuritySinkPath,
// where the system's tests read it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A process audit token: eight 32-bit words, laid out as the Qrel peer
// identity's token (effective uid, effective gid, pid, start time low and
// high, three zero words).
typedef struct es_audit_token {
  uint32_t words[8];
} es_audit_token_t;

// Both return 0 when the notification was recorded and 1 when it was not
// (a required text missing, or the sink could not be written).

// All four texts are required, NUL-terminated UTF-8.
int es_notify_malware_detected(const char* signature_version, const char* malware_identifier,
                               const char* incident_identifier, const char* path);

// The first four texts and `result` are required; `path` and `audit_token`
// may be null. `success` is non-zero for success.
int es_notify_malware_remediated(const char* signature_version, const char* malware_identifier,
                                 const char* incident_identifier, const char* action, int32_t success,
                                 const char* result, const char* path, const es_audit_token_t* audit_token);

#ifdef __cplusplus
}

namespace vorne::endpointsecurity {

inline constexpr const char* kEndpointSecurityLibraryPath = "/usr/lib/libEndpointSecurity.so";
// The same library name in the local library folder.
inline constexpr const char* kEndpointSecurityLocalLibraryPath = "/usr/local/lib/libEndpointSecurity.so";
inline constexpr const char* kEndpointSecuritySinkPath = "/var/log/endpointsecurity.jsonl";

inline constexpr const char* kMalwareDetectedFunction = "es_notify_malware_detected";
inline constexpr const char* kMalwareRemediatedFunction = "es_notify_malware_remediated";

}  // namespace vorne::endpointsecurity
#endif
