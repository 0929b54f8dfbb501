#include "engine/families/JQD1FamilyA/jqd1_family_a.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's.
JQD1FamilyA::JQD1FamilyA(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.JQD1.A");
  agentList().emplace_back("~/Library/LaunchAgents/com.orvel.airtool.plist");
  fileList().emplace_back("~/Library/LaunchAgents/logind");
  agentList().emplace_back("~/Library/LaunchAgents/com.orvel.data.plist");
  fileList().emplace_back("~/Library/LaunchAgents/com.orvel.harbrel");
}

}  // namespace valdrin::engine
