/*
 * Converts version text to three numbers and back, and reads the machine's version from its
 * version file. The text travels from readPlistString through readOSVersion into parse, which
 * trims it and checks each dotted part with component. A missing file is no value to readOSVersion
 * but an error to currentOSVersion. isVorneMachine does not read the file; it only asks whether a
 * regular file is at the path.
 */
#include "platform/facts/os_version.h"

#include <sys/stat.h>

#include <charconv>

#include "platform/facts/facts_error.h"
#include "platform/facts/plist_file.h"

namespace vorne {
namespace {

// The result is a view into the caller's text; blank text gives an empty view, which component
// then rejects.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// One decimal component; no sign, no empty text, no overflow.
std::optional<int> component(std::string_view text) {
  // Nine digits give at most 999999999, which fits a 32-bit int.
  if (text.empty() || text.size() > 9) return std::nullopt;
  if (text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<OSVersion> OSVersion::parse(std::string_view text) {
  text = trimmed(text);
  int parts[3] = {0, 0, 0};
  int count = 0;
  for (;;) {
    if (count == 3) return std::nullopt;
    const auto dot = text.find('.');
    const auto value = component(text.substr(0, dot));
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (dot == std::string_view::npos) break;
    // For "13.3" this leaves "3" for the next round. For "14." it leaves nothing, and the empty
    // part is then refused.
    text.remove_prefix(dot + 1);
  }
  return OSVersion{parts[0], parts[1], parts[2]};
}

std::string OSVersion::toString() const {
  // Appended piece by piece: GCC 12 at -O3 takes `to_string(...) + "."` for
  // an overlapping copy and warns (-Wrestrict), which fails a -Werror build.
  std::string text = std::to_string(major);
  text += '.';
  text += std::to_string(minor);
  if (patch != 0) {
    text += '.';
    text += std::to_string(patch);
  }
  return text;
}

std::optional<OSVersion> readOSVersion(const std::string& path) {
  const auto text = facts_detail::readPlistString(path, kProductVersionKey);
  // No text can mean a missing file or a missing key, so stat tells the two apart.
  if (!text) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    throw FactsError(path + " holds no " + kProductVersionKey);
  }
  const auto version = OSVersion::parse(*text);
  if (!version) throw FactsError(path + " holds an invalid " + kProductVersionKey + ": \"" + *text + "\"");
  return version;
}

OSVersion currentOSVersion() {
  const auto version = readOSVersion();
  if (!version) throw FactsError(std::string("Not a Vorne machine: ") + kSystemVersionPath + " does not exist");
  return *version;
}

bool isVorneMachine() {
  struct stat info {};
  return stat(kSystemVersionPath, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace vorne
