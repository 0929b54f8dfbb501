#include "engine/families/RuvastoB/ruvasto_b.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's. The
// permission texts are kept with the entries; the removal does not compare
// them with what is on disk.
RuvastoB::RuvastoB(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.Ruvasto.B");
  agentList().emplace_back("~/Library/LaunchAgents/com.mentmac.service.update.plist");
  agentList().emplace_back("/Library/LaunchAgents/com.mentmac.service.update.plist", true);
  fileList().emplace_back("~/Library/Application Support/mentmac");
  fileList().emplace_back("/Library/Application Support/mentmac", true);
}

}  // namespace valdrin::engine
