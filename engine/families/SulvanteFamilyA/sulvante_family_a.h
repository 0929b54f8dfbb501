#pragma once
// "UVQ.Sulvante.A", known only by its sync folder and its jobs, for the user and
// for the whole machine: the inherited primary check removes whichever of
// its paths exist for this run, the jobs first.

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class SulvanteFamilyA : public FileAndAgentFamily {
 public:
  explicit SulvanteFamilyA(bool isRoot);
};

}  // namespace valdrin::engine
