/*
 * Finds the signing identifier of a file; the path form expands a tilde, makes a URL and hands on
 * to the URL form, which does the reading.
 */
#include "engine/utilities/codesig/code_sig_utils.h"

#include "engine/utilities/codesig/signature_memory.h"
#include "framework/runtime/utilities/tilde.h"

namespace valdrin::engine {

std::optional<std::string> CodeSigUtils::signingIdentifier(const std::string& path) {
  const auto url = vorne::FileURL::fromPath(expandingTildeInPath(path));
  if (!url) return std::nullopt;
  return signingIdentifier(*url);
}

std::optional<std::string> CodeSigUtils::signingIdentifier(const vorne::FileURL& url) {
  std::shared_ptr<vorne::StaticCode> code;
  // The pointer is used below, so a success status with no code object must end here too.
  if (vorne::StaticCode::create(url.path(), "", code, signatureMemory()->paths()) != vorne::kStatusSuccess || !code) {
    return std::nullopt;
  }
  vorne::SigningInformation information;
  if (code->copySigningInformation(information) != vorne::kStatusSuccess) return std::nullopt;
  return information.identifier;
}

}  // namespace valdrin::engine
