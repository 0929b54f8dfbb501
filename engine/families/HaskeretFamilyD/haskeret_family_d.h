#pragma once
// "UVQ.Haskeret.D": a job with the adware's arguments and keys whose program
// is a small script that makes a file executable; beside it lies the 32-bit
// loader as Base64 text. When the decoded loader carries the family's
// markers and lies in an application bundle, the job and the payload's
// folder are removed.
//
// The payload's folder is deleted only inside an application bundle (the
// bundle or a folder in it, the bundle below an "Applications" folder):
// a payload dropped in a shared folder such as "/Applications/Utilities"
// must not take every application there with it. Elsewhere in an
// application folder only the payload file is deleted, with one error record.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/families/HaskeretFamilyA/job_query_family.h"
#include "engine/utilities/matching/byte_patterns.h"

namespace valdrin::engine {

namespace haskeret_d {
// The script that unpacks the payload, examined when smaller than this.
inline constexpr std::uint64_t kScriptSizeLimit = 500;
// The payload file, found when smaller than this.
inline constexpr std::uint64_t kPayloadSizeLimit = 40000;
// The Base64 text of a 32-bit Intel executable header.
inline constexpr std::string_view kPayloadMarker = "zvrt/gcAAAAD";
inline constexpr std::string_view kScriptMarker = "/bin/chmod +x";

// The application bundle the folder lies in (the bundle itself or a folder
// in it, the bundle below an "Applications" folder), by its text alone.
bool liesInApplicationBundle(const std::string& folder);
}  // namespace haskeret_d

class HaskeretFamilyD : public JobQueryFamily {
 public:
  explicit HaskeretFamilyD(bool isRoot);

  std::vector<std::string>& fileHistory() { return fileHistory_; }

  RemediationList secondaryCheck() override;

 private:
  std::vector<std::string> fileHistory_;
};

}  // namespace valdrin::engine
