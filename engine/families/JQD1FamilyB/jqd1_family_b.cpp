#include "engine/families/JQD1FamilyB/jqd1_family_b.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's.
JQD1FamilyB::JQD1FamilyB(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.JQD1.B");
  agentList().emplace_back("~/Library/LaunchAgents/com.orvel.remotepairtools.plist");
  fileList().emplace_back("~/Library/Lorwyn/syslogd");
  fileList().emplace_back("~/Library/Lorwyn/libcurl.4.dylib");
  fileList().emplace_back("~/Library/Lorwyn/.Databases");
}

}  // namespace valdrin::engine
