#pragma once
// The signing identifier of a file or bundle.

#include <optional>
#include <string>

#include "platform/values/file_url.h"

namespace valdrin::engine {

struct CodeSigUtils {
  CodeSigUtils() = delete;

  // The identifier of the code at the tilde-expanded path.
  static std::optional<std::string> signingIdentifier(const std::string& path);
  // The identifier the code's signing information carries; nothing when no
  // static code can be made for the URL, its signing information cannot be
  // read, or it carries none.
  static std::optional<std::string> signingIdentifier(const vorne::FileURL& url);
};

}  // namespace valdrin::engine
