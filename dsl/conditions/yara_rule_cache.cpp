#include "dsl/conditions/yara_rule_cache.h"

#include <map>
#include <mutex>

#include "framework/files/yara/yara_api.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/utilities/sha256.h"

namespace valdrin::dsl {
namespace {

struct Cache {
  std::mutex mutex;
  // Keyed by the rule's digest: rule texts identify malware and are not kept
  // in memory longer than the plugin keeps them.
  std::map<vorne::Data, std::shared_ptr<YaraMatcherProtocol>> matchers;
};

Cache& cache() {
  static Cache* const shared = new Cache();
  return *shared;
}

}  // namespace

std::shared_ptr<YaraMatcherProtocol> yaraMatcher(const std::string& rule) {
  const vorne::Data key = VDSHA256::hash(reinterpret_cast<const std::uint8_t*>(rule.data()), rule.size());
  Cache& shared = cache();
  std::lock_guard lock(shared.mutex);
  if (const auto found = shared.matchers.find(key); found != shared.matchers.end()) return found->second;
  auto matcher = VDAPI().yara()->fromRuleString(rule);
  shared.matchers.emplace(key, matcher);
  return matcher;
}

}  // namespace valdrin::dsl
