#pragma once
// "UVQ.JQD3.A": a per-user infection that runs its classes in the "tarvex"
// runtime from one fixed Servio agent. The secondary check of the user's run
// removes the agent and the class folder it names, and ends the runtime
// processes running those classes at once.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/family/malware_family.h"
#include "engine/utilities/snapshot/process_snapshot.h"
#include "engine/utilities/termination/process_kill.h"

namespace valdrin::engine {

// The runtime's option that the agent's class path follows.
inline constexpr const char* kJQD3ClassPathOption = "-classpath";
// The runtime's process name, compared without letter case.
inline constexpr const char* kJQD3ProcessName = "tarvex";

// Where the check looks and what it acts through. Tests give copies.
struct JQD3Surroundings {
  std::string persistencePlist = "~/Library/LaunchAgents/com.sorvanta.player.updater.plist";
  // The home of the user the run belongs to, and that user's id.
  std::function<std::string()> home;
  uid_t runUser = static_cast<uid_t>(-1);
  // The processes named kJQD3ProcessName (the run's process picture).
  std::function<std::vector<std::shared_ptr<ZNKProcessInfo>>()> runtimeProcesses;
  std::function<ZNKProcessKillResult(pid_t)> kill;
};

// The run's own: "~" of the run's user, its uid, the shared picture and killProcess.
JQD3Surroundings jqd3RunSurroundings();

class JQD3FamilyA : public FileAndAgentFamily {
 public:
  explicit JQD3FamilyA(bool isRoot);
  JQD3FamilyA(bool isRoot, JQD3Surroundings surroundings);

  const std::string& persistencePlist() const { return surroundings_.persistencePlist; }

  // Nothing in a root run. When the agent's arguments are exactly
  // <program> "-classpath" <existing class path> <class>: the file removal
  // (the class path) and the agent removal (the expanded plist path), and
  // every runtime process of the run's user with more than two arguments,
  // one of them the class path, is ended during the check. A class path
  // that is not safely the infection's own folder (see
  // isRemovableClassPath) is logged and left; the agent goes alone.
  RemediationList secondaryCheck() override;

 private:
  JQD3Surroundings surroundings_;
};

// Whether the class path may be deleted in the run of the user whose home is
// `home`: an absolute path without "", "." or ".." parts inside the home,
// neither the home itself nor one of its standard folders (Library, its
// LaunchAgents, Application Support, Preferences and Caches, .Trash), not a
// link, and reached through no link below the home.
bool isRemovableClassPath(const std::string& classPath, const std::string& home);

// Which of the runtime processes to end for the class path: more than two
// arguments, one equal to it as a whole; only the run user's, never pid 1 or
// below, the engine itself or its parent.
std::vector<pid_t> jqd3ProcessesToEnd(const std::vector<std::shared_ptr<ZNKProcessInfo>>& processes,
                                      const std::string& classPath, uid_t runUser, pid_t engine, pid_t engineParent);

}  // namespace valdrin::engine
