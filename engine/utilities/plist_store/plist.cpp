/*
 * Holds one property list in memory and answers questions about it. The constructor expands the
 * path and loads at once; load checks existence, then size, then reads and parses, and stores the
 * result last. The accessors go through the virtual content(), so they follow setContent and any
 * override of content().
 */
#include "engine/utilities/plist_store/plist.h"

#include <sys/stat.h>

#include <cerrno>

#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/plist/file_bytes.h"
#include "engine/utilities/plist/fs_utils_error.h"
#include "engine/utilities/plist/plist_helpers.h"
#include "platform/posix/read_file.h"

namespace valdrin::engine {

Plist::Plist(const std::string& path, std::uint64_t maxPlistSizeToLoad)
    : plistPath_(tildeExpanded(path)), maxPlistSizeToLoad_(maxPlistSizeToLoad) {
  // During construction this virtual call runs Plist's own load, even for a derived class.
  load(plistPath_);
}

void Plist::load(const std::string&) {
  if (!FileSystemUtils::fileExists(plistPath_)) throw FSUtils(FSUtils::pathDoesNotExist);
  struct stat attributes {};
  if (::lstat(plistPath_.c_str(), &attributes) != 0) throw FSUtils(FSUtils::failedToReadAttribute);
  const std::uint64_t limit = maxPlistSizeToLoad_;
  // The limit itself is refused: with 10000, a size of 9999 passes and 10000 does not. A limit of
  // 0 refuses every file here, which also keeps limit - 1 below from wrapping around.
  if (static_cast<std::uint64_t>(attributes.st_size) >= limit) throw FSUtils(FSUtils::plistSizeExceeded);
  const auto file = internal::openForReading(plistPath_);
  if (!file) throw FSUtils(FSUtils::badPlistFormat);
  // The item measured above may be a link, or the file may have grown since:
  // what is read must be under the limit too.
  std::string bytes;
  const int error = vorne::readRegularFile(file.get(), static_cast<std::size_t>(limit - 1), bytes);
  if (error == EFBIG) throw FSUtils(FSUtils::plistSizeExceeded);
  if (error != 0) throw FSUtils(FSUtils::badPlistFormat);
  // Assigned only once parsing has succeeded, so a throw anywhere above leaves the earlier content
  // in place.
  content_ = internal::plistDictionary(bytes);
}

std::optional<std::string> Plist::stringValue(const std::string& key) const {
  const auto& plist = content();
  const auto found = plist.find(key);
  if (found == plist.end() || !found->second.asString()) return std::nullopt;
  return *found->second.asString();
}

std::vector<std::string> Plist::programArguments() const {
  try {
    // An empty list is returned as it is. A missing list, or one with an item that is no text,
    // falls through to "Program".
    return FileSystemUtils::programArguments(content());
  } catch (const FSUtils&) {
    // A job may name its program alone.
  }
  if (auto program = stringValue("Program")) return {std::move(*program)};
  throw FSUtils(FSUtils::noPlistProgramArgs);
}

std::vector<std::string> Plist::allKeys() const {
  std::vector<std::string> keys;
  for (const auto& [key, value] : content()) keys.push_back(key);
  return keys;
}

std::optional<vorne::Value> Plist::value(const std::string& key) const {
  const auto& plist = content();
  const auto found = plist.find(key);
  // Only a missing key gives nothing; a value of any type is returned as a copy.
  if (found == plist.end()) return std::nullopt;
  return found->second;
}

}  // namespace valdrin::engine
