/*
 * Scans the installed configuration profiles for payloads whose home page marks them as this
 * family's, and queues those profiles for removal. A scan passes the version gate, fetches records
 * from the injected profile source, finds each payload's home page with a bounded recursive
 * search, and judges it by markers or by pattern. Matches gather in one shared removal object,
 * which outlives a failure raised during the scan, so earlier matches are still returned.
 */
#include "engine/families/Familyc6f4351/familyc6f4351.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

#include "engine/core/logging/engine_log.h"
#include "engine/core/system_remediations/config_profile_removal.h"
#include "engine/families/Familyc6f4351/home_page_profiles.h"
#include "engine/utilities/runners/cp_error_code.h"
#include "platform/profiles/profile_store.h"

namespace valdrin::engine {
namespace {

// Declared ahead because the two search functions call each other.
std::optional<std::string> searchDictionary(const std::string& key, const vorne::Dictionary& dictionary, int depth);

// The depth passed in is that of the dictionary holding the value. A list adds no level of its
// own, and a list directly inside a list is passed over.
std::optional<std::string> searchValue(const std::string& key, const vorne::Value& value, int depth) {
  if (const auto* nested = value.asDictionary()) return searchDictionary(key, *nested, depth + 1);
  if (const auto* list = value.asArray()) {
    for (const vorne::Value& element : *list) {
      if (const auto* nested = element.asDictionary()) {
        if (auto found = searchDictionary(key, *nested, depth + 1)) return found;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> searchDictionary(const std::string& key, const vorne::Dictionary& dictionary, int depth) {
  // The outermost dictionary is depth 0, so depth 64 is still searched and 65 is not. This bounds
  // the recursion, and with it the stack used.
  if (depth > Familyc6f4351::kMaxSearchDepth) return std::nullopt;
  // A key whose value is not text falls through to the loop, so that value is searched like the
  // others.
  if (const auto found = dictionary.find(key); found != dictionary.end() && found->second.asString())
    return *found->second.asString();
  for (const auto& [name, value] : dictionary) {
    // Any text ends the search, even an empty one, since the optional then holds a value.
    if (auto found = searchValue(key, value, depth)) return found;
  }
  return std::nullopt;
}

}  // namespace

Familyc6f4351::Familyc6f4351(bool isRoot)
    : Familyc6f4351(isRoot, installedProfiles, home_page_profiles::runningVersion) {}

Familyc6f4351::Familyc6f4351(bool isRoot, ProfileSource profiles, VersionSource version)
    : FileAndAgentFamily(isRoot), profiles_(std::move(profiles)), version_(std::move(version)) {
  setFamilyName("VORNE.c6f4351");
}

// An empty list and no list differ: the first scans nothing quietly, the second makes the check
// log failedToReceiveProfileList.
std::optional<std::vector<Familyc6f4351::ProfileRecord>> Familyc6f4351::installedProfiles(bool device) {
  std::optional<vorne::profiles::ProfileError> error;
  const auto profiles = device ? vorne::profiles::copyDeviceProfiles(error) : vorne::profiles::copyUserProfiles(error);
  if (!profiles) return std::nullopt;
  std::vector<ProfileRecord> records;
  records.reserve(profiles->size());
  for (const auto& profile : *profiles)
    records.push_back({profile.isManaged(), profile.identifier(), profile.payloadItems()});
  return records;
}

RemediationList Familyc6f4351::secondaryCheck() {
  // A version that cannot be read is taken for a current one, as the
  // profile removal does.
  const vorne::OSVersion version = version_().value_or(kFirstVersion);
  // The minor number counts only up to major 10: 10.13.6 stops here, while 11.0.0 goes on although
  // its minor is 0.
  if (version.major <= 10 && version.minor < kFirstVersion.minor) return {};

  // Created outside the try block so that the matches queued before a failure are still there
  // after the catch.
  auto removal = std::make_shared<ConfigProfileRemoval>(familyName());
  try {
    const auto profiles = profiles_(isRoot());
    if (!profiles) throw CPErrorCode(CPErrorCode::failedToReceiveProfileList);
    for (const ProfileRecord& profile : *profiles) {
      // Skipped before its items are looked at, so a managed profile without a readable list does
      // not end the scan.
      if (profile.installedByDeviceManagement) continue;
      if (!profile.configurationItems) throw CPErrorCode(CPErrorCode::failedToReadPayload);
      // All items are checked before the first is judged: a marked payload followed by a text item
      // queues nothing from that profile. The dereference in the next loop relies on this.
      for (const vorne::Value& item : *profile.configurationItems)
        if (!item.asDictionary()) throw CPErrorCode(CPErrorCode::failedToReadPayload);
      for (const vorne::Value& item : *profile.configurationItems) {
        const vorne::Dictionary& payload = *item.asDictionary();
        const auto identifier = payload.find(kPayloadIdentifierKey);
        // Tested before the home page, so a payload without an identifier ends the scan even if it
        // sets no home page. Matches from earlier payloads of the same profile stay queued.
        if (identifier == payload.end() || !identifier->second.asString())
          throw CPErrorCode(CPErrorCode::identifierConversionFailed);
        const auto homePage = stringValue(kHomePageKey, payload);
        // The pattern is compiled and run only when the markers do not match.
        if (!homePage || !(homePageHasMarkers(*homePage) || homePageMatchesPattern(*homePage))) continue;
        // A profile without an identifier cannot be named for removal.
        if (profile.identifier.empty()) continue;
        // Reached once for each matching payload, so one profile can be added and reported several
        // times.
        removal->addProfile(profile.identifier);
        home_page_profiles::reportDetection(profile.identifier, familyName());
      }
    }
  } catch (const CPErrorCode& failure) {
    logError(familyName(), CPErrorCode::caseName(failure.errorCase()));
  }
  // Without a match the caller gets an empty list, not a removal that names no profile.
  if (!removal->needsRemediation()) return {};
  return {removal};
}

bool Familyc6f4351::homePageHasMarkers(const std::string& homePage) {
  return home_page_profiles::containsAllMarkers(homePage, kHomePageMarkers);
}

bool Familyc6f4351::homePageMatchesPattern(const std::string& homePage) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kHomePageExpression), 0, status));
  // A pattern that fails to compile counts as no match and raises no error.
  if (U_FAILURE(status) || !pattern) return false;
  // The matcher refers to this string and to the pattern without copying them, so both must
  // outlive it. Bytes that are not valid UTF-8 become replacement characters, and the rest can
  // still match.
  const icu::UnicodeString searched = icu::UnicodeString::fromUTF8(homePage);
  const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(searched, status));
  if (U_FAILURE(status) || !matcher) return false;
  // The status is read after find has run, so an error during matching also gives false.
  return matcher->find(status) && U_SUCCESS(status);
}

std::optional<std::string> Familyc6f4351::stringValue(const std::string& key, const vorne::Dictionary& dictionary) {
  return searchDictionary(key, dictionary, 0);
}

}  // namespace valdrin::engine
