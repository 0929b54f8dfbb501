#pragma once
// Conditions on a browser app extension found through the application
// registry: YARA scans of the extension's executable or of its scripts.
//
//   LorwynAppExtension(ExtensionBinaryYara(rule)).reportOnly()
//
// The subject's `url` is the extension's bundle on disk; what it names is
// read through the file API (bounded, no links followed), never by path.

#include <memory>
#include <string>

#include "dsl/conditions/condition_model.h"

namespace valdrin {
class YaraMatcherProtocol;
}

namespace valdrin::dsl {

// Holds when the bundle's main executable matches the rule.
class ExtensionBinaryYara final
    : public LorwynAppExtensionConditionOf<ExtensionBinaryYara, std::shared_ptr<YaraMatcherProtocol>> {
 public:
  explicit ExtensionBinaryYara(std::shared_ptr<YaraMatcherProtocol> matcher)
      : LorwynAppExtensionConditionOf(std::move(matcher)) {}
  // The process's one matcher for this rule text; throws when it does not compile.
  explicit ExtensionBinaryYara(const std::string& rule);
  bool assess(const std::shared_ptr<VDRegisteredPlugin>& extension) const override;
};

// Holds when one of the ".js" files directly inside the bundle's resource
// folder matches the rule; scripts in subfolders are not read.
class JavaScriptYara final
    : public LorwynAppExtensionConditionOf<JavaScriptYara, std::shared_ptr<YaraMatcherProtocol>> {
 public:
  explicit JavaScriptYara(std::shared_ptr<YaraMatcherProtocol> matcher)
      : LorwynAppExtensionConditionOf(std::move(matcher)) {}
  explicit JavaScriptYara(const std::string& rule);
  bool assess(const std::shared_ptr<VDRegisteredPlugin>& extension) const override;
};

}  // namespace valdrin::dsl
