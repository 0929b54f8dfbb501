/*
 * Runs a YARA rule over the files of an app extension's bundle: its main executable, or the
 * scripts at the top of its resource folder. Both conditions get the bundle through bundleOf, pick
 * their files and pass them to fileMatches. A missing piece or a standard exception on the way
 * counts as no match.
 */
#include "dsl/conditions/app_extension_conditions.h"

#include <exception>
#include <vector>

#include "dsl/conditions/file_bytes.h"
#include "dsl/conditions/yara_rule_cache.h"
#include "framework/files/path/path_protocols.h"
#include "framework/files/yara/yara_matcher.h"
#include "framework/files/yara/yara_scan_result.h"
#include "framework/system/ostrevane/ostrevane_protocols.h"

namespace valdrin::dsl {
namespace {

std::shared_ptr<VDPluginBundleProtocol> bundleOf(const VDRegisteredPlugin& extension) {
  return extension.url ? extension.url->asBundle() : nullptr;
}

// A scan that yields no result counts as no match.
bool fileMatches(YaraMatcherProtocol& matcher, VDPluginFileProtocol& file) {
  const auto result = scanFileContent(matcher, file);
  return result && result->hasMatches();
}

}  // namespace

ExtensionBinaryYara::ExtensionBinaryYara(const std::string& rule) : LorwynAppExtensionConditionOf(yaraMatcher(rule)) {}

bool ExtensionBinaryYara::assess(const std::shared_ptr<VDRegisteredPlugin>& extension) const {
  // The constructor that takes a matcher accepts a null one, so it is tested here before being
  // dereferenced below.
  if (!extension || !constraint) return false;
  try {
    const auto bundle = bundleOf(*extension);
    const auto executable = bundle ? bundle->getExecutable() : nullptr;
    return executable && fileMatches(*constraint, *executable);
  } catch (const std::exception&) {
    return false;
  }
}

JavaScriptYara::JavaScriptYara(const std::string& rule) : LorwynAppExtensionConditionOf(yaraMatcher(rule)) {}

bool JavaScriptYara::assess(const std::shared_ptr<VDRegisteredPlugin>& extension) const {
  if (!extension || !constraint) return false;
  std::vector<std::shared_ptr<VDPluginPathProtocol>> children;
  // A failure to find or list the folder leaves nothing to scan and ends the assessment, whereas
  // each script below has its own try.
  try {
    const auto bundle = bundleOf(*extension);
    const auto resources = bundle ? bundle->getResourceDirectory() : nullptr;
    if (!resources) return false;
    children = resources->getChildren();
  } catch (const std::exception&) {
    return false;
  }
  for (const auto& child : children) {
    // The suffix is compared with case, so "page.JS" is skipped, and it is tested before the child
    // is opened as a file.
    if (!child || !child->getPath().ends_with(".js")) continue;
    try {
      // A script that cannot be read or scanned is passed over, not fatal.
      const auto script = child->asFile();
      if (script && fileMatches(*constraint, *script)) return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

}  // namespace valdrin::dsl
