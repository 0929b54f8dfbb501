/*
 * Repairs project files and browser property lists in place. For a project file, the injected
 * patterns are joined into one regular expression, a prefix goes in front of each bare match and
 * the result is rewritten; the same patterns tell whether a file was repaired earlier. For a
 * browser bundle, the property list is read, checked against the table entry for the bundle's
 * identifier and written back with the entry's values. The checks come before the rewrite, so a
 * RemediationError leaves the file as it was.
 */
#include "plugins/Nesquar/project_remediation.h"

#include <span>

#include "framework/files/path/path_api.h"
#include "framework/runtime/utilities/base64.h"
#include "framework/runtime/utilities/regex.h"
#include "platform/json/json.h"
#include "platform/values/plist_io.h"
#include "plugins/Nesquar/atomic_rewrite.h"
#include "plugins/Nesquar/nesquar_strings.h"
#include "plugins/Nesquar/scanning_helpers.h"

namespace valdrin::nesquar {
namespace {

// Writing the text as JSON adds the outer quotes and escapes the inner ones: a "b" becomes "a
// \"b\"".
std::string quoted(const std::string& text) { return vorne::json::write(vorne::json::Json(text)); }

// The result has no group around it: "a" and "b" give a|b, so a caller that adds text on either
// side must supply the group.
std::string joined(const std::vector<std::string>& alternatives) {
  std::string pattern;
  for (const auto& alternative : alternatives) {
    if (!pattern.empty()) pattern += "|";
    pattern += alternative;
  }
  return pattern;
}

// An injected occurrence without the prefix right before it.
std::string bareOccurrencePattern() {
  // The lookbehind rejects a match with the prefix right before it, so repairing a text twice adds
  // nothing the second time. Without the group, the lookbehind would guard the first alternative
  // alone.
  return "(?<!" + escapedForPattern(strings::neutralizingPrefix()) + ")(?:" +
         ProjectRemediation::injectionAlternatives() + ")";
}

std::string neutralisedOccurrencePattern() {
  return escapedForPattern(strings::neutralizingPrefix()) + "(?:" + ProjectRemediation::injectionAlternatives() + ")";
}

// The span is a view, not a copy, so the text must outlive its use.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

RemediationError::RemediationError(Case errorCase, std::vector<std::string> payload, const std::string& text)
    : Error(kDomain, static_cast<std::int64_t>(errorCase), text), case_(errorCase), payload_(std::move(payload)) {}

RemediationError RemediationError::projectPhase(std::vector<std::string> matches) {
  std::string list;
  for (const auto& match : matches) list += (list.empty() ? "" : ", ") + quoted(match);
  return RemediationError(Case::ProjectPhase, std::move(matches), "ProjectPhase([" + list + "])");
}

RemediationError RemediationError::browserRead(const std::string& bundleName) {
  return RemediationError(Case::BrowserRead, {bundleName}, "BrowserRead(" + quoted(bundleName) + ")");
}

RemediationError RemediationError::browserInfo(const std::string& identifier, const std::string& executableName) {
  return RemediationError(Case::BrowserInfo, {identifier, executableName},
                          "BrowserInfo(" + quoted(identifier) + ", " + quoted(executableName) + ")");
}

RemediationError RemediationError::projectData() { return RemediationError(Case::ProjectData, {}, "ProjectData"); }
RemediationError RemediationError::browserData() { return RemediationError(Case::BrowserData, {}, "BrowserData"); }

std::string ProjectRemediation::injectionAlternatives() { return joined(strings::injectionPatterns()); }
std::string ProjectRemediation::phaseAlternatives() { return joined(strings::phasePatterns()); }

void ProjectRemediation::remediate() const {
  std::string neutralised = text;
  regexPrepend(neutralised, bareOccurrencePattern(), compare_options::caseInsensitive, strings::neutralizingPrefix());
  // Nothing was inserted, so there is nothing to rewrite. The search below serves the error's text
  // alone; if it throws, the list stays empty and ProjectPhase is still what the caller gets.
  if (neutralised == text) {
    std::vector<std::string> matches;
    try {
      matches = nsregexMatches(text, strings::phasePatternHead() + phaseAlternatives() + strings::phasePatternTail(),
                               regex_options::caseInsensitive | regex_options::dotMatchesLineSeparators |
                                   regex_options::anchorsMatchLines);
    } catch (const std::exception&) {
    }
    throw RemediationError::projectPhase(std::move(matches));
  }
  if (!isValidUtf8(neutralised)) throw RemediationError::projectData();
  rewriteKeepingAttributes(file->getPath(), bytesOf(neutralised));
}

bool isAlreadyRepaired(const std::string& text) {
  // Both halves are needed: "NQ_NEUTRALIZED_nqinject01() nqinject02(a)" holds a repaired
  // occurrence but also a bare one, so it still has to be repaired.
  return regexMatch(text, neutralisedOccurrencePattern(), compare_options::caseInsensitive) &&
         !regexMatch(text, bareOccurrencePattern(), compare_options::caseInsensitive);
}

vorne::Dictionary loadBrowserInfo() {
  const auto& text = strings::browserInfoText();
  if (!isValidUtf8(text)) throw RemediationError::browserData();
  auto table = vorne::readPropertyList(bytesOf(text));
  if (auto* dictionary = table.asDictionary()) return std::move(*dictionary);
  return {};
}

void restoreBrowserBundle(VDAPIHelpersProtocol& hub, VDPluginBundleProtocol& bundle,
                          const vorne::Dictionary& browserInfo) {
  // The relative path may hold several components.
  const auto plistPath = bundle.getPath() + "/" + strings::bundlePlistPath();
  std::optional<std::string> identifier;
  std::shared_ptr<VDPluginFileProtocol> executable;
  // An exception here leaves one of the two variables empty, so a failed read and a missing value
  // both end in BrowserRead below.
  try {
    identifier = bundle.getBundleIdentifier();
    executable = bundle.getExecutable();
  } catch (const std::exception&) {
  }
  if (!identifier || !executable) throw RemediationError::browserRead(bundle.getName());

  std::shared_ptr<VDPluginFileProtocol> plistFile;
  vorne::Value plist;
  try {
    plistFile = hub.file()->getEntry(plistPath)->asFile();
    const auto bytes = plistFile->getContent();
    plist = vorne::readPropertyList(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  } catch (const std::exception&) {
    throw RemediationError::browserRead(bundle.getName());
  }
  auto* values = plist.asDictionary();
  if (!values) throw RemediationError::browserRead(bundle.getName());

  const vorne::Dictionary* entry = nullptr;
  if (const auto found = browserInfo.find(*identifier); found != browserInfo.end()) {
    entry = found->second.asDictionary();
  }
  // Null stands for a missing entry, a missing key or a value that is not text, so one test below
  // covers them all. The pointer refers into browserInfo and is not a copy.
  const auto textOf = [entry](const std::string& key) -> const std::string* {
    if (!entry) return nullptr;
    const auto found = entry->find(key);
    return found == entry->end() ? nullptr : found->second.asString();
  };
  const std::string* restoredValue = textOf(strings::restoredValueKey());
  const std::string* expected = textOf(strings::scriptNameKey());
  // A non-null restoredValue implies a non-null entry, which the use of entry further down relies
  // on.
  if (!restoredValue || !expected || executable->getName() != *expected) {
    bundle.uploadMetadata();
    executable->uploadMetadata();
    throw RemediationError::browserInfo(*identifier, executable->getName());
  }

  (*values)[strings::bundlePlistKey()] = vorne::Value(*restoredValue);
  if (const auto fixes = entry->find(strings::emptyValueFixesKey()); fixes != entry->end()) {
    if (const auto* table = fixes->second.asDictionary()) {
      // The fixes are all or nothing: a single value that is not text drops the whole set, while
      // the restored value above is still written.
      bool allText = true;
      for (const auto& [key, value] : *table) allText = allText && value.asString() != nullptr;
      if (allText) {
        for (const auto& [key, value] : *table) {
          // A key the bundle lacks is not added, and a value that has text is kept: an empty
          // CFBundleName is filled, a CFBundleDisplayName of "Mine" stays.
          const auto current = values->find(key);
          if (current == values->end()) continue;
          const auto* currentText = current->second.asString();
          if (currentText && currentText->empty()) current->second = value;
        }
      }
    }
  }
  // values points into plist, so the changes above are part of what is written. The output is XML
  // even when the list read was binary.
  rewriteKeepingAttributes(plistFile->getPath(), bytesOf(vorne::writeXmlPropertyList(plist)));
}

}  // namespace valdrin::nesquar
