#include "engine/families/JQD11FamilyA/jqd11_family_a.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's.
JQD11FamilyA::JQD11FamilyA(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.JQD11.A");
  agentList().emplace_back("~/Library/LaunchAgents/com.orvel.tamblerd.plist");
  fileList().emplace_back("~/Library/Assistants/tamblerd");
  fileList().emplace_back("/Library/Caches/com.orvel.Ostrevane-02300.csstore", true);
}

}  // namespace valdrin::engine
