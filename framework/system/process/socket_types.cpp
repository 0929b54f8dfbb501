/*
 * Turns the socket type, protocol and state values and the VDSocketError cases into fixed text.
 * The toString overloads stand alone, while the error constructor hands the name and number of its
 * case to the Error base.
 */
#include "framework/system/process/socket_types.h"

namespace valdrin {
namespace {

std::string errorName(VDSocketError::Case errorCase) {
  switch (errorCase) {
    case VDSocketError::BadType: return "BadType";
    case VDSocketError::APIError: return "APIError";
    case VDSocketError::InternalError: return "InternalError";
  }
  // Reached only by a value outside the enum, such as a cast integer. Without a default label,
  // compilers can warn about a case that was added but not named.
  return "Unknown";
}

}  // namespace

std::string toString(VDSocketType type) {
  switch (type) {
    case VDSocketType::Internet: return "Internet";
    case VDSocketType::UNIX: return "UNIX";
    case VDSocketType::Raw: return "Raw";
    case VDSocketType::KernelEvent: return "KernelEvent";
    case VDSocketType::Other: return "Other";
  }
  return "Other";
}

std::string toString(VDSocketProtocolType protocol) {
  switch (protocol) {
    case VDSocketProtocolType::TCP: return "TCP";
    case VDSocketProtocolType::UDP: return "UDP";
    case VDSocketProtocolType::UNIX: return "UNIX";
    case VDSocketProtocolType::Other: return "Other";
  }
  return "Other";
}

std::string toString(VDSocketState state) {
  switch (state) {
    case VDSocketState::Listening: return "Listening";
    case VDSocketState::Established: return "Established";
    case VDSocketState::Closed: return "Closed";
    case VDSocketState::Unknown: return "Unknown";
  }
  return "Unknown";
}

// The code is the enumerator's value, BadType 0 to InternalError 2, so reordering the cases
// changes the codes.
VDSocketError::VDSocketError(Case errorCase)
    : Error(kDomain, static_cast<std::int64_t>(errorCase), errorName(errorCase)), case_(errorCase) {}

}  // namespace valdrin
