/*
 * Both forms build a new matcher on each call; the one without variables hands an empty list to
 * the other.
 */
#include "framework/files/yara/yara_api.h"

namespace valdrin {

std::shared_ptr<YaraMatcherProtocol> ValdrinPluginAPIYara::fromRuleString(const std::string& rule) {
  return fromRuleString(rule, {});
}

std::shared_ptr<YaraMatcherProtocol> ValdrinPluginAPIYara::fromRuleString(
    const std::string& rule, const std::vector<YaraRuleVariable>& variables) {
  return std::make_shared<YaraMatcher>(rule, variables);
}

}  // namespace valdrin
