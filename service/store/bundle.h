#pragma once
// Just enough of an application bundle for the plugin store: its information
// list and the folder of its main executable (Contents/Vorne). The name of
// the main executable comes from a file inside the bundle, so it is taken
// only when it is one plain file name.

#include <optional>
#include <string>

#include "platform/values/file_url.h"

namespace valdrin::service {

class PluginBundle {
 public:
  // None when the URL names no folder or its information list cannot be read.
  static std::optional<PluginBundle> open(const vorne::FileURL& url);

  const vorne::FileURL& url() const { return url_; }
  // "PluginBundle </path/Valdrin.app> (executable Valdrin)"
  std::string description() const;
  // Contents/Vorne/<CFBundleExecutable>, or none when the bundle names none.
  std::optional<vorne::FileURL> executableURL() const;

 private:
  vorne::FileURL url_{"/"};
  std::optional<std::string> executableName_;
};

}  // namespace valdrin::service
