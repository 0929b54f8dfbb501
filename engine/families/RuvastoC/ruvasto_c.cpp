#include "engine/families/RuvastoC/ruvasto_c.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's. The
// permission texts are kept with the entries; the removal does not compare
// them with what is on disk.
RuvastoC::RuvastoC(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.Ruvasto.C");
  // The updater folders belong to the user's run, and the user's job lies in
  // "~/LaunchAgents", not in "~/Library/LaunchAgents": the malware puts them
  // there, and a job of the same name in the user's Library is not its own.
  fileList().emplace_back("/Applications/MyUpdater");
  fileList().emplace_back("/Applications/Software-Updater", "drwxr-xr-x");
  agentList().emplace_back("/Library/LaunchAgents/com.Software-Updater.agent.plist", true);
  agentList().emplace_back("~/LaunchAgents/com.Software-Updater.agent.plist");
}

}  // namespace valdrin::engine
