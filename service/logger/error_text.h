#pragma once
// Texts for error numbers in the service's log lines.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace valdrin::service {

// The C library's text for the calling thread's current errno. Meant right
// after a failed system call: the argument (that call's result, often -1)
// does not enter the text.
std::string ErrorToString(std::int32_t code);

// The security service's text for a status of its own, or none for a number
// it does not know.
using SecurityErrorMessageLookup = std::function<std::optional<std::string>(std::int32_t status)>;

// Replaces the lookup, which is the code-signing service's own
// (vorne::securityErrorMessage) until then; null restores that one.
void setSecurityErrorMessageLookup(SecurityErrorMessageLookup lookup);

// The security service's text for `status`, else the C library's text for the
// same number (never errno's text, which has nothing to do with the status).
std::string SecurityFrameworkErrorToString(std::int32_t status);

}  // namespace valdrin::service
