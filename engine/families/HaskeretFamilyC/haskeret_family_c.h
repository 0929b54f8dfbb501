#pragma once
// "UVQ.Haskeret.C": like B, but the loader is looked for among the files
// below the folder of the job's program; the first file found is removed
// with the job, the updater's folder and, in a user run, the brand's folder.

#include <string>
#include <vector>

#include "engine/families/HaskeretFamilyA/job_query_family.h"

namespace valdrin::engine {

class HaskeretFamilyC : public JobQueryFamily {
 public:
  explicit HaskeretFamilyC(bool isRoot);

  std::vector<std::string>& fileHistory() { return fileHistory_; }

  RemediationList secondaryCheck() override;

 private:
  std::vector<std::string> fileHistory_;
};

}  // namespace valdrin::engine
