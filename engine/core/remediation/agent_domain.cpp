/*
 * Chooses the Servio domain for a job plist from its path alone and has the control tool unload
 * the job there. unloadAgent consults agentUserDomain first and names a user to the tool only when
 * a uid comes back. Every doubt about the path or the account ends in no uid, which leaves the
 * choice of domain to the tool.
 */
#include "engine/core/remediation/agent_domain.h"

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/runners/system_tools.h"
#include "platform/facts/accounts.h"

namespace valdrin::engine {

std::optional<uid_t> agentUserDomain(const std::string& plistPath, bool isRoot) {
  if (!isRoot) return std::nullopt;
  const std::string expanded = tildeExpanded(plistPath);
  constexpr std::string_view kUsers = "/Users/";
  if (!expanded.starts_with(kUsers)) return std::nullopt;
  // The search starts behind "/Users/" (7 characters): in "/Users/blair/Library/a.plist" it finds
  // the slash at 12, so the name is the 5 characters "blair". "/Users/daemon" has no such slash
  // and names no user.
  const auto slash = expanded.find('/', kUsers.size());
  if (slash == std::string::npos) return std::nullopt;
  const std::string name = expanded.substr(kUsers.size(), slash - kUsers.size());
  if (name.empty() || name == "Shared") return std::nullopt;
  try {
    const auto account = vorne::userNamed(name);
    if (!account || account->uid == 0) return std::nullopt;
    return account->uid;
  } catch (const std::exception&) {
    // A lookup that throws counts as no user, so the unload is still tried.
    return std::nullopt;
  }
}

bool unloadAgent(const std::string& plistPath) {
  using FileSystemUtils::ServioCtl;
  if (const auto user = agentUserDomain(plistPath, runningAsRoot())) {
    return FileSystemUtils::servioctl(plistPath, ServioCtl::unload, *user);
  }
  return FileSystemUtils::servioctl(plistPath, ServioCtl::unload);
}

}  // namespace valdrin::engine
