/*
 * Recognises one infection in two independent ways. The primary check goes by the path lists the
 * constructor fills and yields removals only if every path exists. The secondary check goes by
 * what the user's agents run: it reads each plist's arguments, sorts them into relay or web shell,
 * and logs the two once both have turned up. The found pair lives in locals, while the history of
 * examined plists lives on the object, so a later call sees new plists only and cannot complete an
 * earlier half.
 */
#include "engine/families/ParvenneFamilyA/parvenne_family_a.h"

#include <algorithm>
#include <memory>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/codesig/code_sig_utils.h"
#include "engine/utilities/file_reading/regular_file.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/plist/plist_helpers.h"
#include "engine/utilities/plist_store/plist.h"

namespace valdrin::engine {
namespace {

// "ProgramArguments" of the agent plist at `path` when it loads under the
// limit and holds a list of texts; nothing otherwise.
std::optional<std::vector<std::string>> agentArguments(const std::string& path) {
  // A plist that fails to load becomes "no arguments", so one bad file does not end the caller's
  // walk.
  try {
    const Plist plist(path, ParvenneFamilyA::kMaxAgentPlistSize);
    return FileSystemUtils::programArguments(plist.content());
  } catch (const FSUtils&) {
    return std::nullopt;
  }
}

// Goes by count and position, for example "/tmp/tor --defaults-torrc /tmp/d -f /tmp/c". The size
// is tested first, which keeps the indexes in range.
bool isRelayAgent(const std::vector<std::string>& arguments) {
  return arguments.size() == 5 && arguments[1] == "--defaults-torrc" && arguments[3] == "-f";
}

// The path comes from a plist malware wrote: only a regular file is asked for
// its signature, so a FIFO or device there is never opened for it.
bool isSignedInterpreterCopy(const std::string& program) {
  if (program == ParvenneFamilyA::kSystemInterpreterPath) return false;
  if (!reading::openRegularFile(tildeExpanded(program))) return false;
  // A program without a signing identifier counts as a mismatch.
  return CodeSigUtils::signingIdentifier(program).value_or("") == ParvenneFamilyA::kInterpreterIdentifier;
}

// The signature test stands last, so a program file is touched only when all eight arguments
// already have the right shape.
bool isWebShellAgent(const std::vector<std::string>& arguments) {
  return arguments.size() == 8 && arguments[1] == "-S" && arguments[3] == "-t" && arguments[5] == "-c" &&
         isSignedInterpreterCopy(arguments[0]);
}

}  // namespace

ParvenneFamilyA::ParvenneFamilyA(bool isRoot) : ParvenneFamilyA(isRoot, "~") {}

ParvenneFamilyA::ParvenneFamilyA(bool isRoot, const std::string& home)
    : FileAndAgentFamily(isRoot),
      mainDirectory_(home + "/Library/.dropbox"),
      fileSearchLocation_(home + "/Library/LaunchAgents") {
  setFamilyName("UVQ.Parvenne.A");
  // The folder has to stay first: the planting program takes entry 0 as the folder and the later
  // ones as scripts inside it.
  fileList().emplace_back(mainDirectory_, "drwxr-xr-x");
  fileList().emplace_back(mainDirectory_ + "/ego.php");
  fileList().emplace_back(mainDirectory_ + "/deamon.php");
  for (const char* agent : {"com.getdropbox.dropbox.usercontent.plist", "com.getdropbox.dropbox.integritycheck.plist",
                            "com.getdropbox.dropbox.timegrabber.plist"})
    agentList().emplace_back(fileSearchLocation_ + "/" + agent);
}

RemediationList ParvenneFamilyA::primaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  if (isRoot()) return {};
  const auto exists = [](const FileEntry& entry) { return FileSystemUtils::fileExists(entry.filePath()); };
  // All six paths must exist; a single missing one means no removal at all.
  if (!std::all_of(fileList().begin(), fileList().end(), exists) ||
      !std::all_of(agentList().begin(), agentList().end(), exists))
    return {};
  // The two scripts lie inside this folder, so they serve as evidence and are not added
  // themselves.
  files->addPath(mainDirectory_);
  for (const auto& agent : agentList()) agents->addPath(agent.filePath());
  return {agents, files};
}

RemediationList ParvenneFamilyA::secondaryCheck() {
  RemediationList result;
  int examined = 0;
  if (!isRoot() && FileSystemUtils::fileExists(fileSearchLocation_)) {
    std::string interpreter;
    std::string webShellPlist;
    std::string relayProgram;
    std::string relayPlist;
    bool foundWebShell = false;
    bool foundRelay = false;
    auto log = std::make_shared<FileLog>(familyName());
    const std::string directory = tildeExpanded(fileSearchLocation_);
    // One listing per call, in the order a search excluding each examined
    // plist in turn would give.
    for (const auto& name : FileSystemUtils::keyFileNames(directory, "", ".plist")) {
      const std::string path = directory + "/" + name;
      // Known plists are skipped before the count, so they do not use up the bound. The match is
      // on the full path, which is the form a history set from outside needs too.
      if (std::find(fileHistory_.begin(), fileHistory_.end(), path) != fileHistory_.end()) continue;
      // Tested before the increment, so 1001 plists can be examined: with 2000 new ones, the
      // 1002nd finds the count at 1001 and ends the walk.
      if (examined > MAX_PLIST_ITERATIONS) break;
      ++examined;
      if (const auto arguments = agentArguments(path)) {
        // Until the pair is complete, a later agent of the same kind replaces the earlier one.
        if (isRelayAgent(*arguments)) {
          foundRelay = true;
          relayProgram = arguments->front();
          relayPlist = name;
        } else if (isWebShellAgent(*arguments)) {
          foundWebShell = true;
          interpreter = arguments->front();
          webShellPlist = name;
        }
      }
      // Remembered whatever the outcome, unreadable plists included, and before the break below,
      // so the plist that completes a pair is not examined again.
      fileHistory_.push_back(path);
      if (foundWebShell && foundRelay) {
        log->addPath("Webshell: " + interpreter);
        log->addPath(webShellPlist);
        log->addPath("TBinary: " + relayProgram);
        log->addPath(relayPlist);
        result.push_back(log);
        break;
      }
    }
  }
  // Exactly 1000 examined plists already log this, even when none was left over; 999 do not.
  if (examined >= MAX_PLIST_ITERATIONS) logError("Max iterations for plist");
  return result;
}

}  // namespace valdrin::engine
