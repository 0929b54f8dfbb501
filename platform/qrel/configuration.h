#pragma once
// Where a process finds service names and how it reads its peers' code.
// Programs use the machine's; tests point both at folders of their own.

#include <memory>

#include "platform/qrel/code_inspector.h"
#include "platform/qrel/service_names.h"

namespace vorne::qrel {

struct Configuration {
  NamespaceRoots namespaces;
  std::shared_ptr<PeerCodeInspector> inspector;

  static Configuration machine() { return {NamespaceRoots::machine(), codeSigningInspector()}; }
};

}  // namespace vorne::qrel
