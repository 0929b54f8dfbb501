#pragma once
// Nesquar's detection texts, by role. Each is descrambled from the plugin's
// table (strings.json) on first use and kept for the rest of the run.

#include <string>
#include <vector>

namespace valdrin::nesquar::strings {

const std::string& pluginName();

// The run's rules and the rule names it asks results for.
const std::string& detectionRules();
const std::string& bundleRulePrefix();
const std::string& bundleRulePrefixAlt();
const std::string& payloadRuleId();
const std::string& processRulePrefix();
const std::string& processRuleId();
const std::string& scriptRulePrefix();
const std::string& projectRuleId();

// Keys of a launch agent's property list whose values are paths.
const std::string& agentPathKeyA();
const std::string& agentPathKeyB();

// Project repair.
const std::string& projectLogCategory();
const std::string& neutralizingPrefix();
const std::vector<std::string>& injectionPatterns();
const std::string& phasePatternHead();
const std::vector<std::string>& phasePatterns();
const std::string& phasePatternTail();

// Browser bundles.
const std::string& browserInfoText();
const std::string& bundlePlistPath();
const std::string& bundlePlistKey();
const std::string& restoredValueKey();
const std::string& scriptNameKey();
const std::string& emptyValueFixesKey();

// Inventory and checks.
const std::string& inventoryLogCategory();
const std::string& hostExecutablePath();
const std::string& projectContentType();
const std::string& projectMarker();

// Scanning helpers.
const std::string& scannerLogCategory();
const std::string& executableSuffix();
const std::string& executableMagic();
const std::string& resourceSuffix();
const std::string& resourceMagic();
const std::string& textMagicA();
const std::string& textMagicB();
const std::string& textMagicC();
const std::vector<std::string>& identifierPatterns();
const std::string& payloadDirectory();
const std::string& appDirectoryA();
const std::string& appDirectoryB();

}  // namespace valdrin::nesquar::strings
