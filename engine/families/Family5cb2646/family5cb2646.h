#pragma once
// "UVQ.5cb2646": a job labelled "com.startup" whose single program is a
// small shell script opening a reverse shell, with two marker files. Removed
// in the root run (the system's jobs) and in a user's (that user's): the
// job first, then the script and the marker files.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/families/HaskeretFamilyA/job_query_family.h"
#include "platform/values/value.h"

namespace valdrin::engine {

class Family5cb2646 : public JobQueryFamily {
 public:
  // A script of this size or larger never matches.
  static constexpr std::uint64_t kMaxScriptSize = 400;
  static constexpr const char* kJobLabel = "com.startup";
  static constexpr const char* kScriptSuffix = ".sh";
  static constexpr const char* kMarkerFiles[] = {"/private/tmp/dumpdummy", "/Users/Shared/dumpdummy"};

  // The four byte sequences that must all occur in the script.
  static const std::vector<vorne::Data>& patterns();

  explicit Family5cb2646(bool isRoot);

  // Over the domain's jobs with a "Program" key: each labelled exactly
  // kJobLabel whose single program ends in ".sh" and matches is queued (its
  // plist in an AgentRemoval returned first, the script and the marker files
  // in a FileRemoval after it).
  RemediationList secondaryCheck() override;

  // The marker files are listed whether or not they exist, but only as what
  // the malware leaves there: nothing, a regular file or a link (removed as
  // a link). Root must not remove a folder someone put at such a name in a
  // folder everyone may write.
  static bool mayListMarkerFile(const std::string& path);
};

}  // namespace valdrin::engine
