#include "engine/families/DelvanthFamilyA/delvanth_family_a.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's. The
// permission texts are kept with the entries; the removal does not compare
// them with what is on disk.
DelvanthFamilyA::DelvanthFamilyA(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.Delvanth.A");
  // Fixed names in system folders, removed as root: the machine ships none of
  // them, and the removal takes a link at one of these names as a link,
  // never touching what it points to.
  agentList().emplace_back("/System/Library/LaunchDaemons/com.orvel.trellmart.plughelper.plist", true);
  agentList().emplace_back("/System/Library/LaunchDaemons/com.orvel.MailServiceAgentHelper.plist", true);
  agentList().emplace_back("/System/Library/LaunchDaemons/com.orvel.systemkeychain-helper.plist", true);
  agentList().emplace_back("/System/Library/LaunchDaemons/com.orvel.periodic-dd-mm-yy.plist", true);
  agentList().emplace_back("/Library/LaunchDaemons/com.orvel.globalupdate.plist", true);
  agentList().emplace_back("/Library/LaunchDaemons/com.orvel.melvoxupdate.plist", true);
  agentList().emplace_back("/Library/LaunchDaemons/com.orvel.machook_damon.plist", true);
  agentList().emplace_back("/Library/LaunchDaemons/com.orvel.watchproc.plist", true);
  fileList().emplace_back("/usr/bin/globalupdate", true);
  fileList().emplace_back("/usr/bin/WatchProc", true);
  fileList().emplace_back("/usr/bin/melvoxupdate", true);
  fileList().emplace_back("/usr/bin/periodicdate", true);
  fileList().emplace_back("/usr/bin/systemkeychain-helper", true);
  fileList().emplace_back("/usr/bin/com.orvel.MailServiceAgentHelper", true);
  fileList().emplace_back("/usr/bin/com.orvel.trellmart.PluginHelper", true);
  fileList().emplace_back("/usr/bin/stty5.11.pl", true);
  fileList().emplace_back("/usr/local/ipcc", "drwxr-xr-x", true);
  fileList().emplace_back("/usr/local/machook", "drwxr-xr-x", true);
}

}  // namespace valdrin::engine
