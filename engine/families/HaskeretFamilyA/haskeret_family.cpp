/*
 * Turns launch jobs into the files behind them. Jobs come from jobsWith, forEachBrandedJob goes
 * through them while tracking a brand name, and findFileInProgramFolder searches a folder for a
 * file holding given patterns. That search runs on walkProgramFolder, which asks
 * isRefusedWalkFolder before it lists anything. Paths keep the spelling they were given, tilde
 * included, and are expanded only for a check.
 */
#include "engine/families/HaskeretFamilyA/haskeret_family.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"

namespace valdrin::engine {

PlistStore::Plists JobQueryFamily::jobsWith(const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& keys) {
  return PlistStore::plists(arguments, keys);
}

// Any exception while reading becomes nullopt, so one malformed job cannot end a loop over many.
// An empty argument list is still a value and differs from nullopt.
std::optional<std::vector<std::string>> programArgumentsOf(const Plist& job) {
  try {
    return job.programArguments();
  } catch (...) {
    return std::nullopt;
  }
}

namespace haskeret {
namespace {

// The machine's own top folders (the Vorne layout): a job naming a program
// directly inside one of them would have the walk cover the system.
constexpr std::array<std::string_view, 18> kStandardTopFolders = {
    "Applications", "Library", "System", "Users", "Volumes", "bin", "cores", "dev", "etc",
    "opt",          "private", "proc",   "run",   "sbin",    "sys", "tmp",   "usr", "var",
};

// lstat describes a link itself, so a link to a folder answers false, as does a path that cannot
// be read. The tilde is not expanded here; the caller must do it.
bool isRealFolder(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

const std::vector<std::string>& jobArguments() {
  static const std::vector<std::string> arguments = {"-source", "-guid"};
  return arguments;
}

const std::vector<std::string>& jobKeys() {
  static const std::vector<std::string> keys = {"ThrottleInterval", "OnDemand"};
  return keys;
}

const FileSystemUtils::PatternList& loaderMarkers() {
  static const FileSystemUtils::PatternList markers = {vorne::Value("EVP_aes_256_cbc"),
                                                       vorne::Value("/usr/bin/python")};
  return markers;
}

std::string lexicallyStandardized(const std::string& path) {
  if (path.empty()) return path;
  std::string standardized = std::filesystem::path(path).lexically_normal().string();
  // "/a/b/.." gives "/a/"; the folder is meant, without its trailing slash.
  while (standardized.size() > 1 && standardized.back() == '/') standardized.pop_back();
  return standardized;
}

bool isRefusedWalkFolder(const std::string& folder) {
  const std::string path = lexicallyStandardized(tildeExpanded(folder));
  // This must come before the split: front() needs a non-empty string, and substr(1) relies on the
  // leading slash.
  if (path.empty() || path.front() != '/' || path == "/") return true;
  const auto parts = splitOnSlash(path.substr(1));
  if (parts.size() == 1) {
    return std::find(kStandardTopFolders.begin(), kStandardTopFolders.end(), parts[0]) != kStandardTopFolders.end();
  }
  // Any folder directly under "/Users" counts, whatever its name: "/Users/x/../y/" becomes
  // "/Users/y" and is refused, while "/Users/y/Library" has three parts and is allowed.
  if (parts.size() == 2) return parts[0] == "Users" || path == "/var/root" || path == "/private/var/root";
  return false;
}

std::vector<std::string> walkProgramFolder(const std::string& family, const std::string& folder) {
  if (isRefusedWalkFolder(folder)) {
    logError(family, "Not searching the folder " + folder + ": it is the machine's or a user's own folder");
    return {};
  }
  auto listing = FileSystemUtils::recursiveContents(folder, kMostWalkedEntries);
  if (!listing.complete) {
    logError(family,
             "Stopped searching the folder " + folder + " after " + std::to_string(kMostWalkedEntries) + " entries");
  }
  // The move is needed because a member of a local is not moved implicitly. A listing cut short is
  // returned too, and only the log tells it from a full one.
  return std::move(listing.items);
}

std::optional<std::string> findFileInProgramFolder(const std::string& family, const std::string& folder,
                                                   const FileSystemUtils::PatternList& patterns,
                                                   std::uint64_t maxFileSize) {
  for (const auto& entry : walkProgramFolder(family, folder)) {
    std::string candidate = folder + "/" + entry;
    // lstat knows no "~", so only this check gets the expanded path; the candidate returned keeps
    // its tilde.
    if (isRealFolder(tildeExpanded(candidate))) continue;
    if (FileSystemUtils::fileContainsAll(candidate, patterns, 0, maxFileSize)) return candidate;
  }
  return std::nullopt;
}

void takeBrand(const std::vector<std::string>& arguments, std::string& brand) {
  const auto found = std::find(arguments.begin(), arguments.end(), "-brand");
  if (found == arguments.end() || found + 1 == arguments.end()) return;
  const std::string& name = *(found + 1);
  // The name becomes part of a path in brandFolder. A brand of "." would give
  // "~/Library/Application Support/../.", which is the whole Library folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return;
  brand = name;
}

void forEachBrandedJob(
    const PlistStore::Plists& jobs,
    const std::function<void(const Plist&, const std::vector<std::string>&, const std::string&)>& examine) {
  std::string brand;
  for (const auto& job : jobs) {
    const auto arguments = programArgumentsOf(*job);
    if (!arguments) continue;
    // Taken before the count is tested, so a short job can still set the brand for the jobs after
    // it. The order of the jobs therefore matters, and the brand is empty until a usable one is
    // seen.
    takeBrand(*arguments, brand);
    if (arguments->size() > 4) examine(*job, *arguments, brand);
  }
}

// The brand must not be empty: the result would then be "Application Support/./", the shared
// folder itself.
std::string brandFolder(const std::string& brand) { return "~/Library/Application Support/." + brand + "/" + brand; }

std::string updaterFolder(bool isRoot) {
  return isRoot ? "/Library/Application Support/.MMUpdater/MMUpdater/"
                : "~/Library/Application Support/.MMUpdater/MMUpdater/";
}

}  // namespace haskeret
}  // namespace valdrin::engine
