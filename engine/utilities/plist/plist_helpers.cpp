/*
 * Loads property lists from disk and takes typed values out of them, turning each failure into an
 * FSUtils case. loadPlist expands the tilde, checks that the item exists, reads it through one
 * descriptor and leaves the parsing to plistDictionary. The getters work on a dictionary already
 * loaded and touch no file.
 */
#include "engine/utilities/plist/plist_helpers.h"

#include <sys/stat.h>

#include <limits>

#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/plist/file_bytes.h"
#include "platform/posix/read_file.h"

namespace valdrin::engine::FileSystemUtils {

namespace {

// No property list the reader accepts is larger; reading stops there.
constexpr std::size_t kLargestReadableList = std::numeric_limits<std::uint32_t>::max();

}  // namespace

vorne::Dictionary loadPlist(const std::string& path) {
  const std::string expanded = tildeExpanded(path);
  // This check comes first so that a missing item is told apart from one that is there but cannot
  // be opened, which gives badPlistFormat below.
  if (!fileExists(expanded)) throw FSUtils(FSUtils::pathDoesNotExist);
  const auto file = internal::openForReading(expanded);
  if (!file) throw FSUtils(FSUtils::badPlistFormat);
  std::string bytes;
  if (vorne::readRegularFile(file.get(), kLargestReadableList, bytes) != 0) throw FSUtils(FSUtils::badPlistFormat);
  return internal::plistDictionary(bytes);
}

std::vector<std::string> programArguments(const vorne::Dictionary& plist) {
  const auto found = plist.find("ProgramArguments");
  const vorne::Array* list = found == plist.end() ? nullptr : found->second.asArray();
  if (!list) throw FSUtils(FSUtils::noPlistProgramArgs);
  std::vector<std::string> arguments;
  arguments.reserve(list->size());
  for (const auto& item : *list) {
    // One item of another type refuses the whole list; no partial list is returned.
    if (!item.asString()) throw FSUtils(FSUtils::noPlistProgramArgs);
    arguments.push_back(*item.asString());
  }
  return arguments;
}

std::string stringValue(const vorne::Dictionary& plist, const std::string& key) {
  const auto found = plist.find(key);
  if (found == plist.end() || !found->second.asString()) throw FSUtils(FSUtils::noPlistArg);
  return *found->second.asString();
}

bool boolValue(const vorne::Dictionary& plist, const std::string& key) {
  const auto found = plist.find(key);
  // This asks whether a Boolean is there, not whether it is true, so a stored false is returned
  // and does not throw.
  if (found == plist.end() || !found->second.asBool()) throw FSUtils(FSUtils::noPlistArg);
  return *found->second.asBool();
}

std::uint64_t fileSize(const std::string& path) {
  const std::string expanded = tildeExpanded(path);
  struct stat status {};
  // The item can vanish after the first check, so a failing lstat gives the same case. Since lstat
  // does not follow links, a link reports its own size.
  if (!fileExists(expanded) || ::lstat(expanded.c_str(), &status) != 0) throw FSUtils(FSUtils::pathDoesNotExist);
  return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace valdrin::engine::FileSystemUtils
