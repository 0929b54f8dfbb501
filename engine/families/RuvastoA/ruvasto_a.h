#pragma once
// "UVQ.Ruvasto.A", known only by its job and its support folder, for the user and for
// the whole machine: the inherited primary check removes whichever of
// its paths exist for this run, the jobs first.

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class RuvastoA : public FileAndAgentFamily {
 public:
  explicit RuvastoA(bool isRoot);
};

}  // namespace valdrin::engine
