#pragma once
// The plugins' entry to YARA rule scanning, reached through the API hub.

#include <memory>
#include <string>
#include <vector>

#include "framework/files/yara/yara_matcher.h"
#include "framework/files/yara/yara_rule_variable.h"

namespace valdrin {

class VDAPIHelpersProtocol;

class ValdrinPluginAPIYaraProtocol {
 public:
  virtual ~ValdrinPluginAPIYaraProtocol() = default;
  virtual std::weak_ptr<VDAPIHelpersProtocol> api() const = 0;
  virtual void setApi(std::weak_ptr<VDAPIHelpersProtocol> api) = 0;
  // A matcher compiled from `rule`; the compiler's YaraError propagates.
  virtual std::shared_ptr<YaraMatcherProtocol> fromRuleString(const std::string& rule) = 0;
  virtual std::shared_ptr<YaraMatcherProtocol> fromRuleString(const std::string& rule,
                                                              const std::vector<YaraRuleVariable>& variables) = 0;
};

class ValdrinPluginAPIYara : public ValdrinPluginAPIYaraProtocol {
 public:
  ValdrinPluginAPIYara() = default;

  std::weak_ptr<VDAPIHelpersProtocol> api() const override { return api_; }
  void setApi(std::weak_ptr<VDAPIHelpersProtocol> api) override { api_ = std::move(api); }
  std::shared_ptr<YaraMatcherProtocol> fromRuleString(const std::string& rule) override;
  std::shared_ptr<YaraMatcherProtocol> fromRuleString(const std::string& rule,
                                                      const std::vector<YaraRuleVariable>& variables) override;

 private:
  // Kept for the hub; matchers do not use it.
  std::weak_ptr<VDAPIHelpersProtocol> api_;
};

}  // namespace valdrin
