#pragma once
// "UVQ.Morcut.A", known only by its user job and its hidden preferences folder: the inherited primary check removes whichever of
// its paths exist for this run, the jobs first.

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class DantrevelFamilyA : public FileAndAgentFamily {
 public:
  explicit DantrevelFamilyA(bool isRoot);
};

}  // namespace valdrin::engine
