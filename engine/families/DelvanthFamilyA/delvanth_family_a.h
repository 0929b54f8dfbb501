#pragma once
// "UVQ.Delvanth.A", known only by the daemons and programs it installs for the
// whole machine: the inherited primary check removes whichever of
// its paths exist for this run, the jobs first.

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class DelvanthFamilyA : public FileAndAgentFamily {
 public:
  explicit DelvanthFamilyA(bool isRoot);
};

}  // namespace valdrin::engine
