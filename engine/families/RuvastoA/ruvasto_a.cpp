#include "engine/families/RuvastoA/ruvasto_a.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's. The
// permission texts are kept with the entries; the removal does not compare
// them with what is on disk.
RuvastoA::RuvastoA(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.Ruvasto.A");
  agentList().emplace_back("~/Library/LaunchAgents/com.mediahm.operator.update.plist");
  agentList().emplace_back("/Library/LaunchAgents/com.mediahm.operator.update.plist", true);
  fileList().emplace_back("~/Library/Application Support/mediahm");
  fileList().emplace_back("/Library/Application Support/mediahm", true);
}

}  // namespace valdrin::engine
