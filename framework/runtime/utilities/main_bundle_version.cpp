/*
 * Finds the running program through its /proc link, climbs two folders and reads the version from
 * the property list there.
 */
#include "framework/runtime/utilities/main_bundle_version.h"

#include <exception>
#include <filesystem>

#include "platform/facts/plist_file.h"

namespace valdrin {

std::optional<std::string> mainBundleShortVersion() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  // For "/A/Contents/B/tool" this is "/A/Contents"; the name check keeps programs laid out
  // otherwise from reading a stray list.
  const auto contents = program.parent_path().parent_path();
  if (contents.filename() != "Contents") return std::nullopt;
  try {
    return vorne::facts_detail::readPlistString((contents / "Info.plist").string(), "CFBundleShortVersionString");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace valdrin
