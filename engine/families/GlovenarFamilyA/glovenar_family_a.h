#pragma once
// "UVQ.Glovenar.A": a job whose one program lies in an application-support
// folder and carries the adware's web post-back code. The first such job
// and its program are removed; the engine's next cycle finds the next.

#include <cstdint>
#include <string_view>

#include "engine/families/HaskeretFamilyA/job_query_family.h"
#include "engine/utilities/matching/byte_patterns.h"

namespace valdrin::engine {

// The program is examined only when smaller than this.
inline constexpr std::uint64_t kGlovenarProgramSizeLimit = 600000;
// The three markers of the post-back code; the second is the HTTP header
// block it sends, ending in an empty line.
inline constexpr std::string_view kGlovenarPostBackPath = "/pb.php?";
inline constexpr std::string_view kGlovenarHeaderBlock = "Cache-control: no-cache\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kGlovenarPostBackSymbol = "sendPostback";

class GlovenarFamilyA : public JobQueryFamily {
 public:
  explicit GlovenarFamilyA(bool isRoot);

  RemediationList secondaryCheck() override;
};

}  // namespace valdrin::engine
