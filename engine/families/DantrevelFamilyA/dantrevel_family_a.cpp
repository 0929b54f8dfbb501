#include "engine/families/DantrevelFamilyA/dantrevel_family_a.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's. The
// permission texts are kept with the entries; the removal does not compare
// them with what is on disk.
DantrevelFamilyA::DantrevelFamilyA(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.Morcut.A");
  // The folder is listed with a trailing "/"; the existence test and the
  // removal drop it, so a link planted at the name goes as a link.
  agentList().emplace_back("~/Library/LaunchAgents/com.orvel.RovelleExtAvt.plist");
  fileList().emplace_back("~/Library/Preferences/8pHbqThW/", "drwxr-xr-x");
}

}  // namespace valdrin::engine
