// Certificates in a keychain, and the files that add them, come from whoever
// installed them (malware included): any bytes must give facts or none,
// never crash.

#include <cstddef>
#include <cstdint>

#include "platform/keychain/certificate_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vorne::Data bytes(data, data + size);
  vorne::keychain::readCertificateFacts(bytes);
  if (const auto der = vorne::keychain::certificateDERFromFile(bytes)) vorne::keychain::readCertificateFacts(*der);
  return 0;
}
