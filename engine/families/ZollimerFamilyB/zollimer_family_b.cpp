/*
 * Picks jobs by their keys, works out which script each one starts and confirms it by the script's
 * content; the agent's name plays no part.
 */
#include "engine/families/ZollimerFamilyB/zollimer_family_b.h"

#include <algorithm>
#include <memory>

#include "engine/utilities/matching/byte_patterns.h"
#include "engine/utilities/paths/path_text.h"

namespace valdrin::engine {

ZollimerFamilyB::ZollimerFamilyB(bool isRoot) : JobQueryFamily(isRoot) { setFamilyName("UVQ.Zollimer.B"); }

std::optional<std::string> ZollimerFamilyB::scriptPath(const std::vector<std::string>& arguments) {
  if (arguments.size() > 2 && arguments[0] == "/bin/sh" && arguments[1] == "-c" &&
      arguments[2].find("$HOME") != std::string::npos) {
    std::string script = internal::replacingAll(arguments[2], "$HOME", "~");
    // The quotes must go before the expansion, which acts only on a leading "~":
    // "$HOME/.zb/agent.pl" in quotes becomes ~/.zb/agent.pl and then a full path.
    std::erase(script, '"');
    return tildeExpanded(script);
  }
  // A shell call without "$HOME" also gets here and gives nothing, as it has more than one
  // argument.
  if (arguments.size() == 1) return arguments.front();
  return std::nullopt;
}

RemediationList ZollimerFamilyB::secondaryCheck() {
  auto agents = std::make_shared<AgentRemoval>(familyName());
  auto files = std::make_shared<FileRemoval>(familyName());
  const FileSystemUtils::PatternList markers(kScriptMarkers.begin(), kScriptMarkers.end());
  for (const auto& job : jobsWith({}, std::vector<std::string>(kRequiredKeys.begin(), kRequiredKeys.end()))) {
    const auto arguments = programArgumentsOf(*job);
    if (!arguments) continue;
    const auto script = scriptPath(*arguments);
    // The limit is exclusive: 13,999 bytes can match, 14,000 cannot. A job that fails is passed
    // over and the search goes on.
    if (!script || !FileSystemUtils::fileContainsAll(*script, markers, 0, kMaxScriptSize)) continue;
    agents->addPath(job->plistPath());
    files->addPath(*script);
    return {agents, files};
  }
  return {};
}

}  // namespace valdrin::engine
