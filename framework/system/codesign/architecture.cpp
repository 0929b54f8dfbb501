/*
 * Holds the fixed list of architectures and converts between a case and its text. fromRawValue()
 * compares against rawValue() of each listed case, so a new case needs both a place in allCases()
 * and a name in the switch.
 */
#include "framework/system/codesign/architecture.h"

namespace valdrin {

const std::array<VDCodeSignatureArchitecture, 5>& VDCodeSignatureArchitecture::allCases() {
  static const std::array<VDCodeSignatureArchitecture, 5> cases = {arm64, arm64e, x86_64, x86_64h, i386};
  return cases;
}

std::optional<VDCodeSignatureArchitecture> VDCodeSignatureArchitecture::fromRawValue(std::string_view rawValue) {
  for (VDCodeSignatureArchitecture architecture : allCases()) {
    if (architecture.rawValue() == rawValue) return architecture;
  }
  return std::nullopt;
}

std::string VDCodeSignatureArchitecture::rawValue() const {
  switch (value_) {
    case arm64: return "arm64";
    case arm64e: return "arm64e";
    case x86_64: return "x86_64";
    case x86_64h: return "x86_64h";
    case i386: return "i386";
  }
  return "";
}

}  // namespace valdrin
