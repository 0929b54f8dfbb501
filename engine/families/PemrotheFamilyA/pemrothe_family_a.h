#pragma once
// "UVQ.Pemrothe.A", known only by the browser extension it installs: the inherited primary check removes whichever of
// its paths exist for this run, the jobs first.

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class PemrotheFamilyA : public FileAndAgentFamily {
 public:
  explicit PemrotheFamilyA(bool isRoot);
};

}  // namespace valdrin::engine
