/*
 * Asks ICU for the process's language, region and time zone and the bundle for its short version,
 * and hands all of them out as plain strings. The locale and zone strings are built again on each
 * call, while the version is kept from the first.
 */
#include "engine/core/reports/report_environment.h"

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

#include "framework/runtime/utilities/main_bundle_version.h"

namespace valdrin::engine {

std::string currentLocaleIdentifier() {
  const icu::Locale& locale = icu::Locale::getDefault();
  std::string identifier = locale.getLanguage();
  // The underscore comes with the region, so language "de" without one stays "de" and not "de_".
  if (const std::string region = locale.getCountry(); !region.empty()) identifier += "_" + region;
  return identifier;
}

std::string currentTimeZoneIdentifier() {
  const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  std::string identifier;
  if (zone) {
    icu::UnicodeString id;
    zone->getID(id).toUTF8String(identifier);
  }
  return identifier;
}

const std::string& znkVersion() {
  // The bundle does not change while the program runs.
  static const std::string version = mainBundleShortVersion().value_or("TEST");
  return version;
}

}  // namespace valdrin::engine
