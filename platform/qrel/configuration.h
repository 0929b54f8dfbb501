#pragma once
// Where a process finds service names and how it reads its peers' code.
// Programs use the machine's; tests point both at folders of their own.

#include <memory>

#include "platform/qrel/peer_code_verifier.h"
#include "platform/qrel/service_names.h"

namespace vorne::qrel {

struct Configuration {
  NamespaceRoots namespaces;
  std::shared_ptr<PeerCodeVerifier> verifier;

  static Configuration machine() { return {NamespaceRoots::machine(), codeSigningVerifier()}; }
};

}  // namespace vorne::qrel
