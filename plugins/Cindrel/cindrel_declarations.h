#pragma once
// What Cindrel removes, in its declaration order, from what its run found.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsl/builders/remediations.h"
#include "framework/files/path/path_protocols.h"

namespace valdrin {
class YaraMatcherProtocol;
}

namespace valdrin::cindrel {

struct RunFindings {
  std::optional<std::string> cacheFilePath;
  std::vector<std::shared_ptr<VDPluginPathProtocol>> configurationHits;
  std::vector<std::string> nameHitPaths;
};

dsl::Remediations declarations(const std::shared_ptr<YaraMatcherProtocol>& rule, const RunFindings& found);

}  // namespace valdrin::cindrel
