/*
 * Opens files to be read whole and extracts the top dictionary from their bytes, with
 * badPlistFormat for unparsable bytes and for any other top-level type alike.
 */
#include "engine/utilities/plist/file_bytes.h"

#include <fcntl.h>

#include "engine/utilities/plist/fs_utils_error.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine::internal {

vorne::UniqueFd openForReading(const std::string& path) {
  // O_NOCTTY keeps a terminal device at this path from becoming the controlling terminal.
  return vorne::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

vorne::Dictionary plistDictionary(const std::string& bytes) {
  vorne::Value root;
  try {
    root = vorne::readPropertyList(bytes);
  } catch (const vorne::PropertyListError&) {
    throw FSUtils(FSUtils::badPlistFormat);
  }
  auto* dictionary = root.asDictionary();
  if (!dictionary) throw FSUtils(FSUtils::badPlistFormat);
  return std::move(*dictionary);
}

}  // namespace valdrin::engine::internal
