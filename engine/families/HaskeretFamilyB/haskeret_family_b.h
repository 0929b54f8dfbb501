#pragma once
// "UVQ.Haskeret.B": a job with the adware's arguments and keys whose program
// is its loader (or its updater, by the updater's symbols). The job, the
// program, and for a loader the brand's folder and the updater's folder are
// removed. A brand named by "-brand" in one job is kept for the jobs after
// it, as the adware's installer writes the brand into its first job only.

#include <string>
#include <vector>

#include "engine/families/HaskeretFamilyA/job_query_family.h"

namespace valdrin::engine {

class HaskeretFamilyB : public JobQueryFamily {
 public:
  explicit HaskeretFamilyB(bool isRoot);

  std::vector<std::string>& fileHistory() { return fileHistory_; }

  RemediationList secondaryCheck() override;

 private:
  std::vector<std::string> fileHistory_;
};

}  // namespace valdrin::engine
