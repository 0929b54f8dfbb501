/*
 * Swaps the user name in a home path for a fixed token by slicing the string alone, without
 * touching the file system.
 */
#include "platform/pathsanitizer/path_sanitizer.h"

namespace vorne {

std::string sanitizePath(std::string_view path) {
  const std::string_view root = kHomeFoldersRoot;
  if (!path.starts_with(root)) return std::string(path);
  const std::size_t nameStart = root.size();
  // With no later slash find gives npos, so the name runs to the end: "/Users/alice" has nameStart
  // 7 and nameEnd 12.
  const std::size_t nameEnd = std::min(path.find('/', nameStart), path.size());
  const std::string_view name = path.substr(nameStart, nameEnd - nameStart);
  if (name.empty() || name == kSharedFolderName) return std::string(path);
  std::string sanitized(path.substr(0, nameStart));
  sanitized += kUserNameToken;
  sanitized += path.substr(nameEnd);
  return sanitized;
}

}  // namespace vorne
