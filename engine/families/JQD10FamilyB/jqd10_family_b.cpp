#include "engine/families/JQD10FamilyB/jqd10_family_b.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's.
JQD10FamilyB::JQD10FamilyB(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.JQD10.B");
  fileList().emplace_back("~/.cups/cupsd");
  fileList().emplace_back("/usr/sbin/muxd", true);
  agentList().emplace_back("~/Library/LaunchAgents/com.orvel.cupsd.plist");
}

}  // namespace valdrin::engine
