#include "engine/families/JQD15FamilyA/jqd15_family_a.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's.
JQD15FamilyA::JQD15FamilyA(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.JQD15.A");
  agentList().emplace_back("~/Library/LaunchAgents/com.google.plugins.plist");
  agentList().emplace_back("/Library/LaunchAgents/com.google.plugins.plist", true);
  fileList().emplace_back("~/Library/Logs/.Logs/brunwalesd");
  fileList().emplace_back("~/Library/Parallels/.cfg");
  fileList().emplace_back("~/Library/Preferences/.fDTYuRs");
  fileList().emplace_back("/Library/Logs/.Logs/brunwalesd", true);
  fileList().emplace_back("~/Library/.helpers/notifysd");
  agentList().emplace_back("~/Library/LaunchAgents/com.orvel.sys.pref.plist");
}

}  // namespace valdrin::engine
