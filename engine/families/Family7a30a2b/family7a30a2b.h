#pragma once
// "VORNE.7a30a2b": a backdoor recognised in the programs of running
// processes by four command names it carries. It only reports, in a user's
// run. The registry does not create it, so an engine run never asks it.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class Family7a30a2b : public FileAndAgentFamily {
 public:
  // The executable paths of the running processes, in snapshot order.
  using ProcessPaths = std::function<std::vector<std::string>()>;

  static constexpr std::array<std::string_view, 4> kPatterns{"bashcmd:session:UUID:", "downLoadfile:url:path:",
                                                             "upLoadfile:path:UUID:isDelete:", "sccp:UUID:"};
  // A program of this size or larger is not read.
  static constexpr std::uint64_t kMaxFileSize = 150000;

  explicit Family7a30a2b(bool isRoot);
  // Tests: other processes.
  Family7a30a2b(bool isRoot, ProcessPaths processes);

  // Reports each process whose program holds every pattern; always answers
  // an empty list, and looks at nothing in the root run.
  RemediationList primaryCheck() override;

 private:
  ProcessPaths processes_;
};

}  // namespace valdrin::engine
