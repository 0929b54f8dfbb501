#pragma once
// "UVQ.Jorrix.A" leaves no files of its own: it installs a root certificate
// and points the machine's DNS at two servers of its own. The root run finds
// both and undoes them (the certificate first, then the DNS servers); a
// user's run does nothing.

#include <array>
#include <optional>

#include "engine/core/family/malware_family.h"
#include "platform/values/value.h"

namespace valdrin::engine {

// The rogue certificate's serial number as standard Base64 (9 bytes, the
// first 0x00), decoded at each check.
inline constexpr const char* kJorrixCertificateSerial = "ALbhq/OLmrQa";

// The family's two DNS servers, in the order the remediation gets them. The
// project's own addresses, from the ranges reserved for documentation
// (README.md); compared exactly, as texts.
inline constexpr std::array<const char*, 2> kJorrixResolvers = {"198.51.100.53", "203.0.113.53"};

// The serial's bytes; Base64 characters outside the alphabet are ignored, and
// none when what is left does not decode.
std::optional<vorne::Data> jorrixCertificateSerial();

class JorrixFamilyA : public FileAndAgentFamily {
 public:
  explicit JorrixFamilyA(bool isRoot);

  // Root run only: a CertificateRemediation when a certificate with the
  // serial is installed (any signature type), then one
  // ResetDNSResolversRemediation carrying both servers when any network
  // service lists either. Reads the network preferences without locking
  // them; anything unreadable counts as no finding. Never throws.
  RemediationList primaryCheck() override;
};

}  // namespace valdrin::engine
