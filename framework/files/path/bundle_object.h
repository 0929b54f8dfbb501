#pragma once
// The platform's bundle object: a folder, the information list its layout
// names, and the executable and resource folder that list leads to.
//
// Layouts, tested in this order:
//   "Contents/Info.plist"                   application: executable
//       "Contents/Vorne/<CFBundleExecutable>", resources "Contents/Resources"
//   "Versions/Current/Resources/Info.plist" framework: executable
//       "Versions/Current/<CFBundleExecutable>", resources "Versions/Current/Resources"
//   "Info.plist"                            flat: executable "<CFBundleExecutable>",
//       resources the folder itself
// A folder with none of these reads as an application without information.
// The executable name must be one path component (an untrusted list cannot
// lead out of the bundle). The information list is read once, when the
// object is made, from a regular file of at most kMaximumInfoPlistSize bytes.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/values/file_url.h"
#include "platform/values/value.h"

namespace valdrin {

inline constexpr const char* kBundleIdentifierKey = "CFBundleIdentifier";
inline constexpr const char* kBundleVersionKey = "CFBundleVersion";
inline constexpr const char* kBundleExecutableKey = "CFBundleExecutable";
inline constexpr std::size_t kMaximumInfoPlistSize = 8 * 1024 * 1024;

class VDPlatformBundle {
 public:
  // Nothing when no folder exists at the URL.
  static std::shared_ptr<VDPlatformBundle> create(const vorne::FileURL& folder);

  const vorne::FileURL& bundleURL() const { return url_; }
  std::optional<vorne::FileURL> executableURL() const;
  // Only when something exists there.
  std::optional<vorne::FileURL> resourceURL() const;
  std::optional<std::string> bundleIdentifier() const;
  const std::optional<vorne::Dictionary>& infoDictionary() const { return info_; }

 private:
  enum class Layout { application, framework, flat };
  VDPlatformBundle(vorne::FileURL url, Layout layout, std::optional<vorne::Dictionary> info)
      : url_(std::move(url)), layout_(layout), info_(std::move(info)) {}

  vorne::FileURL url_;
  Layout layout_;
  std::optional<vorne::Dictionary> info_;
};

// The property list at the path as a dictionary; nothing when it is missing,
// no regular file, too large or no dictionary. Never blocks on a FIFO.
std::optional<vorne::Dictionary> readPropertyListDictionary(const std::string& path);

}  // namespace valdrin
