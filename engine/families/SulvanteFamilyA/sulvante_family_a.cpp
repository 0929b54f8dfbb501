#include "engine/families/SulvanteFamilyA/sulvante_family_a.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's. The
// permission texts are kept with the entries; the removal does not compare
// them with what is on disk.
SulvanteFamilyA::SulvanteFamilyA(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.Sulvante.A");
  fileList().emplace_back("/Library/Application Support/com.orvel.Vessra.sync.daemon", "drwxr-xr-x", true);
  fileList().emplace_back("~/Library/Application Support/com.orvel.Vessra.sync.daemon", "drwxr-xr-x");
  agentList().emplace_back("/Library/LaunchAgents/com.orvel.Vessra.sync.daemon.plist", true);
  agentList().emplace_back("~/Library/LaunchAgents/com.orvel.Vessra.sync.daemon.plist");
}

}  // namespace valdrin::engine
