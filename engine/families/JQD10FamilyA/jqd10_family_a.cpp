#include "engine/families/JQD10FamilyA/jqd10_family_a.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's.
JQD10FamilyA::JQD10FamilyA(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.JQD10.A");
  agentList().emplace_back("~/Library/LaunchAgents/com.orvel.istore.plist");
  agentList().emplace_back("~/Library/LaunchAgents/com.orvel.env.plist");
  agentList().emplace_back("~/Library/LaunchAgents/com.orvel.fendrix.plist");
}

}  // namespace valdrin::engine
