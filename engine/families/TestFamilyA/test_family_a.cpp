#include "engine/families/TestFamilyA/test_family_a.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's. The
// permission texts are kept with the entries; the removal does not compare
// them with what is on disk.
TestFamilyA::TestFamilyA(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.Testing.A");
  agentList().emplace_back("~/Library/LaunchAgents/com.abc.123.c1e71c3d22039f57527c52d467e06612af4fdc9A.plist");
}

}  // namespace valdrin::engine
