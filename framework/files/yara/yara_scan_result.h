#pragma once
// What one YARA scan hands back: the rules the library reported as matching
// and as not matching, in the order it reported them. Filled only by its own
// scan; the queries read the matching rules only.

#include <memory>
#include <string>
#include <vector>

#include "framework/files/yara/yara_rule.h"

namespace valdrin {

class YaraScanResultProtocol {
 public:
  virtual ~YaraScanResultProtocol() = default;
  virtual bool hasMatches() const = 0;
  // Exact, case-sensitive identifier of a matching rule.
  virtual bool hasMatch(const std::string& identifier) const = 0;
  virtual bool hasMatchWithPrefix(const std::string& prefix) const = 0;
  virtual std::vector<std::shared_ptr<YaraRuleProtocol>> getMatchingRules() const = 0;
  virtual std::vector<std::shared_ptr<YaraRuleProtocol>> getNonMatchingRules() const = 0;
  // The matching identifiers joined with ", "; empty when nothing matched.
  virtual std::string matchingRuleNames() const = 0;
};

class YaraScanResult : public YaraScanResultProtocol {
 public:
  YaraScanResult() = default;

  const std::vector<std::shared_ptr<YaraRuleProtocol>>& matching() const { return matching_; }
  const std::vector<std::shared_ptr<YaraRuleProtocol>>& nonMatching() const { return nonMatching_; }
  void setMatching(std::vector<std::shared_ptr<YaraRuleProtocol>> rules) { matching_ = std::move(rules); }
  void setNonMatching(std::vector<std::shared_ptr<YaraRuleProtocol>> rules) { nonMatching_ = std::move(rules); }
  void appendMatching(std::shared_ptr<YaraRuleProtocol> rule) { matching_.push_back(std::move(rule)); }
  void appendNonMatching(std::shared_ptr<YaraRuleProtocol> rule) { nonMatching_.push_back(std::move(rule)); }

  bool hasMatches() const override;
  bool hasMatch(const std::string& identifier) const override;
  bool hasMatchWithPrefix(const std::string& prefix) const override;
  std::vector<std::shared_ptr<YaraRuleProtocol>> getMatchingRules() const override { return matching_; }
  std::vector<std::shared_ptr<YaraRuleProtocol>> getNonMatchingRules() const override { return nonMatching_; }
  std::string matchingRuleNames() const override;

 private:
  std::vector<std::shared_ptr<YaraRuleProtocol>> matching_;
  std::vector<std::shared_ptr<YaraRuleProtocol>> nonMatching_;
};

}  // namespace valdrin
