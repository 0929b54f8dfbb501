// A stand-in for the endpoint-security library in host tests: remembers the
// last call instead of writing the machine's sink, and answers with values
// no real result has, so a test sees that they were passed back unchanged.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/endpointsecurity/endpoint_security.h"

namespace {

std::mutex lastCallLock;
std::string lastCall;

std::string text(const char* value) { return value ? value : "(null)"; }

void remember(std::string call) {
  std::lock_guard<std::mutex> lock(lastCallLock);
  lastCall = std::move(call);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int es_notify_malware_detected(const char* signature_version,
                                                                                 const char* malware_identifier,
                                                                                 const char* incident_identifier,
                                                                                 const char* path) {
  remember("detected|" + text(signature_version) + "|" + text(malware_identifier) + "|" + text(incident_identifier) +
           "|" + text(path));
  return 71;
}

extern "C" __attribute__((visibility("default"))) int es_notify_malware_remediated(
    const char* signature_version, const char* malware_identifier, const char* incident_identifier,
    const char* action, int32_t success, const char* result, const char* path, const es_audit_token_t* audit_token) {
  remember("remediated|" + text(signature_version) + "|" + text(malware_identifier) + "|" + text(incident_identifier) +
           "|" + text(action) + "|" + std::to_string(success) + "|" + text(result) + "|" + text(path) + "|" +
           (audit_token ? std::to_string(audit_token->words[2]) : "(null)"));
  return 72;
}

// The test's way to read what the library received.
extern "C" __attribute__((visibility("default"))) const char* fake_es_last_call() {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(lastCallLock);
  copy = lastCall;
  return copy.c_str();
}
