#pragma once
// For tests: writes application bundles and app extensions to disk.

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/values/plist_io.h"
#include "platform/values/value.h"

namespace vorne::apps::testing {

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// An Info.plist naming a bundle identifier and, when not empty, an extension point.
inline std::string infoPlist(const std::string& identifier, const std::string& extensionPoint) {
  Dictionary info{{"CFBundleIdentifier", identifier}};
  if (!extensionPoint.empty()) info["NSExtension"] = Dictionary{{"NSExtensionPointIdentifier", extensionPoint}};
  return writeXmlPropertyList(Value(info));
}

// An application with its own Contents/Info.plist; returns its path.
inline std::filesystem::path makeApplication(const std::filesystem::path& path, const std::string& identifier) {
  writeText(path / "Contents" / "Info.plist", infoPlist(identifier, ""));
  return path;
}

enum class InfoPlistPlace { contents, flat };

// An app extension named `name` in the application's Contents/PlugIns.
inline std::filesystem::path makeExtension(const std::filesystem::path& application, const std::string& name,
                                           const std::string& identifier, const std::string& extensionPoint,
                                           InfoPlistPlace place = InfoPlistPlace::contents) {
  const auto extension = application / "Contents" / "PlugIns" / name;
  const auto plist = place == InfoPlistPlace::contents ? extension / "Contents" / "Info.plist" : extension / "Info.plist";
  writeText(plist, infoPlist(identifier, extensionPoint));
  return extension;
}

}  // namespace vorne::apps::testing
