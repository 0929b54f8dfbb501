#pragma once
// "UVQ.Testing.A": built like the other families known only by their paths,
// but the registry has no row for it, so no run of the engine creates it;
// only tests construct it. When constructed, the inherited primary check
// removes its job if it exists for this run.

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class TestFamilyA : public FileAndAgentFamily {
 public:
  explicit TestFamilyA(bool isRoot);
};

}  // namespace valdrin::engine
