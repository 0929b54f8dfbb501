#pragma once
// "VORNE.1f26189": a user's job whose single program carries the malware's
// system-query names and one machine-code loop. Removed in a user's run:
// the program, then the job.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/families/HaskeretFamilyA/job_query_family.h"
#include "platform/values/value.h"

namespace valdrin::engine {

class Family1f26189 : public JobQueryFamily {
 public:
  // A program of this size or larger never matches.
  static constexpr std::uint64_t kMaxProgramSize = 1000000;

  // The seven byte sequences that must all occur in the program.
  static const std::vector<vorne::Data>& patterns();

  explicit Family1f26189(bool isRoot);

  // Not read or written by the check.
  std::vector<std::string> fileHistory;

  // Nothing in the root run. Otherwise, over the user's jobs with "Label",
  // "ProgramArguments" and "RunAtLoad": each whose single program exists and
  // matches is queued, the program in a FileRemoval returned first and the
  // job in an AgentRemoval after it.
  RemediationList secondaryCheck() override;

  // Whether the file holds every pattern while smaller than kMaxProgramSize.
  bool programMatches(const std::string& path) const;
};

}  // namespace valdrin::engine
