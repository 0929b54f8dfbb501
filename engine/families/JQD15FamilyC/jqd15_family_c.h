#pragma once
// "UVQ.JQD15.C": the JQD15 variant whose kept-alive job starts a program
// named after a "lateragent", recognised by five byte signatures in its file.

#include "engine/core/family/malware_family.h"
#include "engine/families/JQD15FamilyC/jqd15_signatures.h"

namespace valdrin::engine {

class JQD15FamilyC : public FileAndAgentFamily {
 public:
  // Programs of this size or larger are never read.
  static constexpr std::uint64_t kProgramReadLimit = 110000;

  explicit JQD15FamilyC(bool isRoot, JobPlistQuery jobs = cachedJobPlists());

  // The first job, in the order given, with "ProgramArguments", "RunAtLoad"
  // and "KeepAlive" whose one argument contains "com.orvel.lateragent" and
  // names a program holding all five signatures: the agent removal (the job)
  // and the file removal (the program). One detection per call.
  RemediationList secondaryCheck() override;

 private:
  JobPlistQuery jobs_;
};

}  // namespace valdrin::engine
