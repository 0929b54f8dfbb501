#pragma once
// Texts for system error numbers and platform status codes.

#include <cstdint>
#include <exception>
#include <string>

namespace valdrin {

// The C library's message text for the error number.
std::string ErrnoToString(std::int32_t code);
// The message text of the current errno.
std::string ErrnoToString();
// For the result of a failing system call: the text of the errno it set. The
// result itself does not enter the text (it is usually just -1).
std::string ErrorToString(std::int32_t result);
// An error's own text: valdrin::Error's text, any other exception's what().
std::string ErrorToString(const std::exception& error);

// The code-signing service's message text for the status; the C library's
// text for the same number when the service has none.
std::string SecurityFrameworkErrorToString(std::int32_t status);
std::string OSStatusToString(std::int32_t status);

}  // namespace valdrin
