#pragma once
// "UVQ.JQD15.D": the JQD15 variant whose kept-alive job starts a program
// holding more than two of six signatures.

#include "engine/core/family/malware_family.h"
#include "engine/families/JQD15FamilyC/jqd15_signatures.h"

namespace valdrin::engine {

class JQD15FamilyD : public FileAndAgentFamily {
 public:
  // Programs of this size or larger are never read.
  static constexpr std::uint64_t kProgramReadLimit = 200000;
  // A program is the variant's when more signatures than this occur in it.
  static constexpr std::size_t kSignaturesNeededAbove = 2;

  explicit JQD15FamilyD(bool isRoot, JobPlistQuery jobs = cachedJobPlists());

  // Every job with "ProgramArguments", "RunAtLoad" and "KeepAlive" whose one
  // argument names such a program. The answer names one agent removal (all
  // the jobs) and one file removal (all the programs), the pair once per
  // detection; the engine runs each object once.
  RemediationList secondaryCheck() override;

 private:
  JobPlistQuery jobs_;
};

}  // namespace valdrin::engine
