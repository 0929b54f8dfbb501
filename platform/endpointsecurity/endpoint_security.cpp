// The exported entry points of the endpoint-security stand-in library.

#include "platform/endpointsecurity/endpoint_security.h"

#include <unistd.h>

#include <array>

#include "platform/endpointsecurity/notification_sink.h"

namespace {

using namespace vorne::endpointsecurity;

constexpr int kRecorded = 0;
constexpr int kNotRecorded = 1;

// Nothing may escape into the caller, which is C code as far as this library knows.
template <typename Notification>
int record(const Notification& notification) noexcept {
  // Building the JSON text can throw, for instance when memory runs out. Leaving a noexcept
  // function that way would end the process, so it becomes an ordinary failure code here.
  try {
    return appendLine(kEndpointSecuritySinkPath, jsonLine(notification, static_cast<long>(::getpid()))) ? kRecorded
                                                                                                       : kNotRecorded;
  } catch (...) {
    return kNotRecorded;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int es_notify_malware_detected(const char* signature_version,
                                                                                 const char* malware_identifier,
                                                                                 const char* incident_identifier,
                                                                                 const char* path) {
  // Checked before any std::string is built, because constructing one from a null pointer is
  // undefined. An empty text passes and is recorded as it is.
  if (!signature_version || !malware_identifier || !incident_identifier || !path) return kNotRecorded;
  // record() catches what happens inside it, but the strings of its argument are allocated before
  // it is entered, so they need this outer catch.
  try {
    return record(DetectedNotification{signature_version, malware_identifier, incident_identifier, path});
  } catch (...) {
    return kNotRecorded;
  }
}

extern "C" __attribute__((visibility("default"))) int es_notify_malware_remediated(
    const char* signature_version, const char* malware_identifier, const char* incident_identifier,
    const char* action, int32_t success, const char* result, const char* path, const es_audit_token_t* audit_token) {
  if (!signature_version || !malware_identifier || !incident_identifier || !action || !result) return kNotRecorded;
  try {
    // The values follow the member order of the struct; swapping two neighbouring string members
    // there would still compile and mix up the texts. Any non-zero success, -1 included, becomes
    // true.
    RemediatedNotification notification{signature_version, malware_identifier, incident_identifier, action,
                                        success != 0, result, std::nullopt, std::nullopt};
    if (path) notification.path = path;
    if (audit_token) {
      // The words are copied, so the notification keeps no pointer to the caller's token.
      std::array<std::uint32_t, 8> words{};
      for (std::size_t i = 0; i < words.size(); ++i) words[i] = audit_token->words[i];
      notification.auditToken = words;
    }
    return record(notification);
  } catch (...) {
    return kNotRecorded;
  }
}
