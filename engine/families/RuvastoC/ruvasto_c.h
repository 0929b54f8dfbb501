#pragma once
// "UVQ.Ruvasto.C", known only by its updater folders in "/Applications" and its jobs: the inherited primary check removes whichever of
// its paths exist for this run, the jobs first.

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class RuvastoC : public FileAndAgentFamily {
 public:
  explicit RuvastoC(bool isRoot);
};

}  // namespace valdrin::engine
