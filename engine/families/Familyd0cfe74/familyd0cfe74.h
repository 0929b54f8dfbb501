#pragma once
// "VORNE.d0cfe74": a surveillance implant started by a Servio job labelled
// "org.logind" that runs a shell starter at "/private/etc/logind", with its
// components under names that imitate system files. The primary check of
// both runs only reports: the starter, each component on disk and every
// connection of the running core component.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/families/HaskeretFamilyA/job_query_family.h"
#include "engine/utilities/snapshot/process_snapshot.h"

namespace valdrin::engine {

// Where the family's files lie. Tests give copies below a folder of their own.
struct D0cfe74Layout {
  // The job's first program argument.
  std::string starter = "/private/etc/logind";
  // Reported when present, in this order; the fourth is the core executable.
  std::array<std::string, 5> components{
      "/System/Library/Palvenor/logind.app",
      "/System/Library/LaunchAgents/logind.plist",
      "/System/Library/Extensions/logind.kext",
      "/Library/Frameworks/Storage.framework/Contents/Vorne/logind",
      "/Library/Frameworks/Storage.framework/Contents/Resources/dataPkg",
  };
};

class Familyd0cfe74 : public JobQueryFamily {
 public:
  static constexpr const char* kJobLabel = "org.logind";
  // The starter must hold both.
  static constexpr std::array<std::string_view, 2> kStarterMarkers{"/bin/sh", "ps -ef | grep \"%@\""};
  // A starter of this size or larger is not read.
  static constexpr std::uint64_t kMaxStarterSize = 50000;
  // The index of the core executable among the components.
  static constexpr std::size_t kCoreComponent = 3;

  explicit Familyd0cfe74(bool isRoot);
  Familyd0cfe74(bool isRoot, D0cfe74Layout layout);

  // Reports what it finds of each job labelled kJobLabel whose starter holds
  // both markers; always an empty list.
  RemediationList primaryCheck() override;

  const D0cfe74Layout& layout() const { return layout_; }

 protected:
  // The processes of the shared snapshot (not refreshed) running the
  // executable, its path compared without regard to letter case.
  virtual std::vector<std::shared_ptr<ZNKProcessInfo>> processesRunning(const std::string& executable) const;

 private:
  void reportCoreProcesses(const std::string& core) const;

  D0cfe74Layout layout_;
};

}  // namespace valdrin::engine
