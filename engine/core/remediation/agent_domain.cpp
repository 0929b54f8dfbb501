#include "engine/core/remediation/agent_domain.h"

#include "engine/utilities/runners/system_tools.h"

namespace valdrin::engine {

bool unloadAgent(const std::string& plistPath) {
  return FileSystemUtils::servioctl(plistPath, FileSystemUtils::ServioCtl::unload);
}

}  // namespace valdrin::engine
