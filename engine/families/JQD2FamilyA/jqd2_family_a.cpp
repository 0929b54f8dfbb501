#include "engine/families/JQD2FamilyA/jqd2_family_a.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's.
JQD2FamilyA::JQD2FamilyA(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.JQD2.A");
  agentList().emplace_back("~/Library/LaunchAgents/com.orvel.updater.plist");
  fileList().emplace_back("/Users/Shared/dufh");
  agentList().emplace_back("~/Library/LaunchAgents/com.orvel.updates.plist");
  fileList().emplace_back("/Users/Shared/.local/velkard");
}

}  // namespace valdrin::engine
