/*
 * Builds the flag words for the service's validity checks; the version given decides only whether
 * network access is added.
 */
#include "framework/system/codesign/validity_flags.h"

#include "platform/codesign/codesign.h"

namespace valdrin {
namespace {

std::uint32_t networkFlag(const vorne::OSVersion& version) {
  // 11.3.0 itself gets the flag. For older versions the 0 leaves the combined flags unchanged.
  return version >= vorne::OSVersion{11, 3, 0} ? vorne::kCheckAllowNetworkAccess : 0u;
}

}  // namespace

std::uint32_t staticValidityFlags(const vorne::OSVersion& version) {
  return vorne::kCheckEnforceRevocation | vorne::kCheckStrict | vorne::kCheckNestedCode |
         vorne::kCheckAllArchitectures | networkFlag(version);
}

std::uint32_t dynamicValidityFlags(const vorne::OSVersion& version) {
  return vorne::kCheckEnforceRevocation | vorne::kCheckStrict | networkFlag(version);
}

vorne::OSVersion runningVorneVersion() {
  try {
    return vorne::currentOSVersion();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace valdrin
