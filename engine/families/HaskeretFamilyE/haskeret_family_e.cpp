/*
 * Gathers jobs from the system's and the users' folders in two passes, first by their environment,
 * then by their arguments and keys. payloadTest follows a job's script to an encoded loader, while
 * click generators are matched directly by content. A path reaches the file removal only after
 * mayDelete has agreed, since a user can write any path into a job of their own. Both passes fill
 * the same two removals.
 */
#include "engine/families/HaskeretFamilyE/haskeret_family_e.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "engine/core/logging/engine_log.h"
#include "engine/families/HaskeretFamilyA/haskeret_family.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/folder_reading.h"
#include "engine/utilities/paths/path_text.h"
#include "framework/runtime/utilities/base64.h"

namespace valdrin::engine {
namespace {

constexpr std::uint64_t kHaskeretEScriptSizeLimit = 500;
constexpr std::uint64_t kClickGeneratorSizeLimit = 20000000;

const FileSystemUtils::PatternList& haskeretEScriptMarker() {
  static const FileSystemUtils::PatternList marker = {vorne::Value("/bin/chmod +x")};
  return marker;
}

const FileSystemUtils::PatternList& clickGeneratorMarkers() {
  static const FileSystemUtils::PatternList markers = {vorne::Value("ScreenFader"), vorne::Value("ClickGenerator"),
                                                       vorne::Value("isJsFromOrvelEventsEnabled"),
                                                       vorne::Value("kJXWServiceOrvelEvents")};
  return markers;
}

// Whether "EnvironmentVariables" is a dictionary of texts holding every key.
bool environmentHolds(const Plist& job, std::initializer_list<const char*> keys) {
  const auto environment = job.value("EnvironmentVariables");
  if (!environment) return false;
  const vorne::Dictionary* variables = environment->asDictionary();
  if (variables == nullptr) return false;
  // One value that is not a text rejects the whole dictionary, even under a key that was not asked
  // for.
  for (const auto& [key, value] : *variables) {
    if (value.asString() == nullptr) return false;
  }
  for (const char* key : keys) {
    if (!variables->contains(key)) return false;
  }
  return true;
}

// lstat does not follow a link at the end of the path, so a link is reported as a link and fails
// the callers' tests for a folder or a regular file.
std::optional<struct stat> itemStatus(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// The folder's path with every link resolved; nothing when it cannot be.
std::optional<std::string> resolvedFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

}  // namespace

HaskeretFamilyE::HaskeretFamilyE(bool isRoot, HaskeretELocations locations)
    : FileAndAgentFamily(isRoot), locations_(std::move(locations)) {
  setFamilyName("UVQ.Haskeret.E");
}

// Finds the payload by its encoded marker, decodes it in memory and returns the path only if the
// result carries the loader markers. The marker is sought in the file as it lies on disk, so it
// must belong to the outermost encoding and `decodings` must match it.
std::optional<std::string> HaskeretFamilyE::payloadPath(const std::string& program, const std::string& marker,
                                                        int decodings) {
  const auto payload =
      haskeret::findFileInProgramFolder(familyName(), parentPath(program), {vorne::Value(marker)}, decodedPayloadSize_);
  if (!payload) return std::nullopt;
  auto bytes = FileSystemUtils::readFileData(*payload, 0, decodedPayloadSize_);
  if (!bytes) {
    logError("Me: Error reading data of file " + FileSystemUtils::fileName(*payload));
    return std::nullopt;
  }
  for (int round = 0; round < decodings; ++round) {
    auto decoded =
        decodeBase64IgnoringOtherBytes(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!decoded) {
      logError("Me: Error decoding data of file " + FileSystemUtils::fileName(*payload));
      return std::nullopt;
    }
    // The output of one round is the input of the next.
    bytes = std::move(decoded);
  }
  if (!FileSystemUtils::dataContainsAll(*bytes, haskeret::loaderMarkers())) return std::nullopt;
  return payload;
}

std::optional<std::string> HaskeretFamilyE::encodedPayloadPath(const std::string& program) {
  return payloadPath(program, "z/rt/gcAAAE", 1);
}

std::optional<std::string> HaskeretFamilyE::doubleEncodedPayloadPath(const std::string& program) {
  // The first round yields Base64 text again, the second the loader's bytes.
  return payloadPath(program, "ei9ydC9nY0FB", 2);
}

bool HaskeretFamilyE::hasMMEnvironment(const Plist& job) const {
  return environmentHolds(job, {"MM_BRAND", "MM_CLICK_ID", "MM_SEARCH_URL"});
}

bool HaskeretFamilyE::hasTrackingEnvironment(const Plist& job) const {
  return environmentHolds(job, {"brand", "guid", "source", "tracking_url"});
}

PlistStore::Plists HaskeretFamilyE::userPlists(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& keys) {
  const auto names = internal::folderNames(locations_.usersFolder);
  if (!names) {
    logError("The folder " + locations_.usersFolder + " could not be listed");
    return {};
  }
  PlistStore::Plists found;
  for (const auto& name : *names) {
    // The name is appended directly, so usersFolder must end with a slash; mayDelete relies on
    // that too.
    const std::string home = locations_.usersFolder + name;
    // A link among the homes (to "/", say) would have the system's jobs
    // taken for a user's.
    const auto status = itemStatus(home);
    if (!status || !S_ISDIR(status->st_mode)) continue;
    for (const char* folder : {"/Library/LaunchAgents/", "/Library/LaunchDaemons/"}) {
      auto jobs = PlistStore::plists(home + folder, arguments, keys);
      found.insert(found.end(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
    }
  }
  return found;
}

// System folders come first, then the homes. The jobs are moved from the partial lists into one.
PlistStore::Plists HaskeretFamilyE::jobsEverywhere(const std::vector<std::string>& arguments,
                                                   const std::vector<std::string>& keys) {
  PlistStore::Plists jobs;
  for (const auto& folder : locations_.systemJobFolders) {
    auto found = PlistStore::plists(folder, arguments, keys);
    jobs.insert(jobs.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  auto users = userPlists(arguments, keys);
  jobs.insert(jobs.end(), std::make_move_iterator(users.begin()), std::make_move_iterator(users.end()));
  return jobs;
}

bool HaskeretFamilyE::mayDelete(const Plist& job, const std::string& path) const {
  const std::string& users = locations_.usersFolder;
  const std::string& jobPath = job.plistPath();
  if (jobPath.compare(0, users.size(), users) != 0) return true;  // a system folder's job
  // The home's name is the text up to the next slash: in "/Users/ann/Library/LaunchAgents/a.plist"
  // it starts at 7, the slash is at 10, and the name is "ann".
  const std::string name = jobPath.substr(users.size(), jobPath.find('/', users.size()) - users.size());
  const std::string home = haskeret::lexicallyStandardized(users + name);
  // Resolves ".." in the text before the comparison, so "/Users/ann/../bob/x" counts as bob's file
  // and is refused to ann's job.
  const std::string file = haskeret::lexicallyStandardized(path);
  const std::string folder = parentPath(file);
  // The slash after the home keeps "/Users/anna/x" from passing as a file of "ann". If a folder on
  // the way is a link, the resolved path differs from the text; if it cannot be resolved, there is
  // no path to match. Both refuse.
  bool allowed = file.compare(0, home.size() + 1, home + "/") == 0 && resolvedFolder(folder) == folder;
  const auto fileStatus = allowed ? itemStatus(file) : std::nullopt;
  // A missing file, a link, a folder or a FIFO ends here.
  allowed = fileStatus && S_ISREG(fileStatus->st_mode);
  if (allowed) {
    // The shared folder belongs to no one: its files count as the job's
    // writer's. Any other home's files must be its owner's.
    const auto ownerStatus = itemStatus(name == "Shared" ? jobPath : home);
    // Compares numeric owners. For an ordinary home the home must also be a real folder; for
    // "Shared" the owner of the job file is the measure.
    allowed =
        ownerStatus && (name == "Shared" || S_ISDIR(ownerStatus->st_mode)) && fileStatus->st_uid == ownerStatus->st_uid;
  }
  if (!allowed) logError(familyName(), "Not deleting " + path + ": it is not a file of the job's own user");
  return allowed;
}

// The program must be the small script, and a payload must be found near it, before anything is
// listed. The job is then listed in any case, while script and payload each need mayDelete's
// consent.
void HaskeretFamilyE::payloadTest(const Plist& job, const std::string& program, FileRemoval& files,
                                  AgentRemoval& agents) {
  if (!FileSystemUtils::fileContainsAll(program, haskeretEScriptMarker(), 0, kHaskeretEScriptSizeLimit)) return;
  auto payload = encodedPayloadPath(program);
  // The doubly encoded form is sought only when the single one gave nothing.
  if (!payload) payload = doubleEncodedPayloadPath(program);
  if (!payload) return;
  if (mayDelete(job, program)) files.addPath(program);
  agents.addPath(job.plistPath());
  if (mayDelete(job, *payload)) files.addPath(*payload);
}

RemediationList HaskeretFamilyE::secondaryCheck() {
  if (!isRoot()) return {};
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());

  // No arguments are asked for, so a job with "EnvironmentVariables" is enough to be looked at;
  // the environment tests below narrow the choice.
  for (const auto& job : jobsEverywhere({}, {"EnvironmentVariables"})) {
    const auto read = programArgumentsOf(*job);
    if (!read) continue;
    const std::vector<std::string>& arguments = *read;
    if (hasTrackingEnvironment(*job) && !arguments.empty()) payloadTest(*job, arguments[0], *files, *agents);
    // The count is tested first because arguments[2] is read right after it.
    if (hasMMEnvironment(*job) && arguments.size() >= 3 &&
        FileSystemUtils::fileContainsAll(arguments[2], clickGeneratorMarkers(), 0, kClickGeneratorSizeLimit)) {
      if (mayDelete(*job, arguments[2])) files->addPath(arguments[2]);
      agents->addPath(job->plistPath());
    }
  }

  for (const auto& job : jobsEverywhere({"-source", "-guid", "-brand"}, {"ThrottleInterval", "RunAtLoad"})) {
    const auto read = programArgumentsOf(*job);
    if (!read) continue;
    const std::vector<std::string>& arguments = *read;
    // At least five arguments, which also makes arguments[1] below valid.
    if (arguments.size() <= 4) continue;
    // With sudo in front, the script is the next argument: "/usr/bin/sudo", "/x/s" gives "/x/s".
    const std::string& program = arguments[0] == "/usr/bin/sudo" ? arguments[1] : arguments[0];
    payloadTest(*job, program, *files, *agents);
  }

  // Both lists need a path. If mayDelete refused every file, the jobs noted on the way are not
  // returned either.
  if (!files->hasPaths() || !agents->hasPaths()) return {};
  return {files, agents};
}

}  // namespace valdrin::engine
