#pragma once
// "UVQ.JQD2.A", known only by the files it drops and the Servio jobs that
// start them: the inherited primary check removes whichever of them exist for
// this run, the jobs first.

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class JQD2FamilyA : public FileAndAgentFamily {
 public:
  explicit JQD2FamilyA(bool isRoot);
};

}  // namespace valdrin::engine
