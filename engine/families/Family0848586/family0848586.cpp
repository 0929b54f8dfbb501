/*
 * Searches the profiler's report for device profiles with a home page payload and gathers their
 * identifiers in one removal. The profile and version sources are passed in at construction, so
 * the check is the same for the live system and for given data. Once past the version and root
 * gate, it tests each payload by type, identifier word and markers, then queues the profile and
 * reports the match. A malformed report leaves the loops through an exception that the check
 * catches and logs.
 */
#include "engine/families/Family0848586/family0848586.h"

#include <memory>

#include "engine/core/logging/engine_log.h"
#include "engine/core/system_remediations/config_profile_removal.h"
#include "engine/families/Familyc6f4351/home_page_profiles.h"
#include "engine/utilities/profiles/config_profile.h"
#include "engine/utilities/runners/cp_error_code.h"
#include "platform/profiles/profiler_report.h"

namespace valdrin::engine {
namespace {

namespace vp = vorne::profiles;

const std::string* text(const vorne::Dictionary& dictionary, const char* key) {
  const auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : found->second.asString();
}

}  // namespace

Family0848586::Family0848586(bool isRoot)
    : Family0848586(isRoot, [] { return ConfigProfile::installedProfiles(); },
                    home_page_profiles::runningVersion) {}

Family0848586::Family0848586(bool isRoot, ProfileSource profiles, VersionSource version)
    : FileAndAgentFamily(isRoot), profiles_(std::move(profiles)), version_(std::move(version)) {
  setFamilyName("VORNE.0848586");
}

RemediationList Family0848586::secondaryCheck() {
  const auto version = version_();
  if (!version || version->major != 10 || version->minor < 11 || version->minor > 13) return {};
  if (!isRoot()) return {};

  // Made outside the try block so that profiles added before a throw survive it and are still
  // returned below.
  auto removal = std::make_shared<ConfigProfileRemoval>(familyName());
  try {
    for (const vorne::Dictionary& profile : profiles_()) {
      const auto items = profile.find(vp::kReportItemsKey);
      if (items == profile.end() || !items->second.asArray()) throw CPErrorCode(CPErrorCode::failedToReadPayload);
      // The whole list is checked before a payload is read, so a malformed item at its end also
      // keeps an earlier match in this profile from being queued.
      for (const vorne::Value& item : *items->second.asArray())
        if (!item.asDictionary()) throw CPErrorCode(CPErrorCode::failedToReadPayload);
      for (const vorne::Value& item : *items->second.asArray()) {
        const vorne::Dictionary& payload = *item.asDictionary();
        const std::string* type = text(payload, vp::kReportNameKey);
        if (!type) throw CPErrorCode(CPErrorCode::nameConversionFailed);
        const std::string* identifier = text(payload, vp::kPayloadIdentifierKey);
        if (!identifier) throw CPErrorCode(CPErrorCode::identifierConversionFailed);
        if (*type != kBrowserPayloadType || identifier->find(kPayloadIdentifierMarker) == std::string::npos) continue;
        // Absent data only skips the payload, unlike an absent name or identifier, which throws
        // even for payloads of other types.
        const std::string* data = text(payload, vp::kPayloadDataKey);
        if (!data || !payloadDataHasHomePageMarkers(*data)) continue;
        const std::string* profileIdentifier = text(profile, vp::kProfileIdentifierKey);
        // Looked up only after a match, so a profile without an identifier ends the scan only if
        // it would have been queued.
        if (!profileIdentifier) throw CPErrorCode(CPErrorCode::identifierNotFound);
        removal->addProfile(*profileIdentifier);
        home_page_profiles::reportDetection(*identifier, familyName());
      }
    }
  } catch (const CPErrorCode& failure) {
    logError(familyName(), CPErrorCode::caseName(failure.errorCase()));
  } catch (const std::exception& failure) {
    logError(familyName(), failure.what());
  }
  if (!removal->needsRemediation()) return {};
  return {removal};
}

bool Family0848586::payloadDataHasHomePageMarkers(const std::string& payloadData) {
  return home_page_profiles::containsAllMarkers(payloadData, kPayloadMarkers);
}

}  // namespace valdrin::engine
