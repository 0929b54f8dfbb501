/*
 * Collects the user's launch agents, the applications and the processes, and filters them down to
 * findings. loadInventory fills the lists; the agent, process and application checks each take one
 * of them and return what matches their test and has no trusted signature. The project search uses
 * no inventory but queries the metadata index itself. File, executable and bundle lookups that
 * throw count as no match, so one unreadable entry does not end a check. Results are not made
 * unique: a bundle can come back from several checks, or twice from one.
 */
#include "plugins/Nesquar/inventory_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "framework/files/path/path_api.h"
#include "framework/runtime/logger/logger.h"
#include "framework/runtime/utilities/error_text.h"
#include "framework/runtime/utilities/regex.h"
#include "framework/runtime/utilities/tilde.h"
#include "framework/system/ostrevane/ostrevane_protocols.h"
#include "framework/system/process/process_api.h"
#include "platform/facts/accounts.h"
#include "platform/metadatasearch/metadata_query.h"
#include "platform/predicate/predicate.h"
#include "plugins/Nesquar/nesquar_strings.h"
#include "plugins/Nesquar/scanning_helpers.h"

namespace valdrin::nesquar {
namespace {

// Turns a lookup that throws into null, so callers have a single test for a path that leads to no
// usable file.
std::shared_ptr<VDPluginFileProtocol> fileAt(ValdrinPluginAPIPath& files, const std::string& path) {
  try {
    return files.getEntry(path)->asFile();
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<VDPluginFileProtocol> executableOf(const Process& process) {
  try {
    return process->getExecutable();
  } catch (const std::exception&) {
    return nullptr;
  }
}

Bundle enclosingBundleOf(VDPluginPathProtocol& entry) {
  try {
    return entry.getEnclosingBundle();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

// Each list has its own try block: a load that fails is logged and leaves its list empty, and the
// other lists are still loaded.
NesquarInventory NesquarChecks::loadInventory() {
  VDLogger logger(strings::inventoryLogCategory());
  NesquarInventory inventory;
  try {
    inventory.launchAgents = hub_.servio()->getLaunchAgents(vorne::currentUserName());
  } catch (const std::exception& error) {
    logger.warning("Load launch agents error: " + ErrorToString(error) + " for user id: " + std::to_string(::getuid()),
                   false);
  }
  try {
    inventory.applications = hub_.ostrevane()->getApplications();
  } catch (const std::exception& error) {
    logger.warning("Load applications error: " + ErrorToString(error), false);
  }
  try {
    inventory.processes = hub_.process()->getAllProcesses(true);
  } catch (const std::exception& error) {
    logger.warning("Load processes error: " + ErrorToString(error), false);
  }
  return inventory;
}

bool NesquarChecks::trusted(const std::shared_ptr<VDPluginPathProtocol>& entry) {
  return hasTrustedSignature(hub_, entry);
}

// The bundle must not be null. The signature is examined only for a bundle that already looks
// suspect.
bool NesquarChecks::suspectAndUntrusted(const Bundle& bundle) { return isSuspectBundle(*bundle) && !trusted(bundle); }

// Finds bundles in two ways: a file with the suffix and an executable's magic gives its own
// enclosing bundle, while a text file is searched for paths under the user's home that end in the
// suffix. With the home /Users/me, a script that names /Users/me/a/b plus the suffix leads to that
// file, and the bundle around it is added.
std::vector<Bundle> NesquarChecks::candidateBundles(const std::vector<std::shared_ptr<VDPluginFileProtocol>>& files) {
  std::vector<Bundle> bundles;
  const auto& suffix = strings::executableSuffix();
  for (const auto& file : files) {
    // A file with the suffix but without the magic goes on to the text checks, so a script under
    // such a name is still searched.
    if (file->getPath().ends_with(suffix) && hasExecutableMagic(*file)) {
      if (auto bundle = enclosingBundleOf(*file)) bundles.push_back(std::move(bundle));
      continue;
    }
    if (!hasTextMagicA(*file) && !hasTextMagicB(*file)) continue;
    const auto text = utf8TextOf(*file);
    if (!text) continue;
    // The home path is taken literally: "." or "(" in it must not change the pattern.
    const auto home = currentUserHomeDirectory();
    // With an empty home the pattern would start at ".*?" and match text that names no path under
    // a home.
    if (home.empty()) continue;
    // The lazy ".*?" ends at the first suffix, so two paths on one line give two matches instead
    // of one long one.
    const auto pattern = escapedForPattern(home) + ".*?" + escapedForPattern(suffix);
    for (const auto& match : regexMatches(*text, pattern, compare_options::caseInsensitive)) {
      const auto named = fileAt(*hub_.file(), match);
      if (!named) continue;
      if (auto bundle = enclosingBundleOf(*named)) bundles.push_back(std::move(bundle));
    }
  }
  return bundles;
}

// Gathers files from both Program and ProgramArguments, then keeps the bundles that are suspect,
// lie in the user's Library or in Applications, and are untrusted. An agent is reported once with
// all its flagged bundles; if both keys name the same file, its bundle is listed twice.
std::vector<AgentBundles> NesquarChecks::checkLaunchAgents(const std::vector<Agent>& agents) {
  std::vector<AgentBundles> found;
  auto& files = *hub_.file();
  for (const auto& agent : agents) {
    std::vector<std::shared_ptr<VDPluginFileProtocol>> programFiles;
    const auto program = (*agent)["Program"];
    if (const auto* path = program.asString()) {
      if (auto file = fileAt(files, *path)) programFiles.push_back(std::move(file));
    }
    const auto arguments = (*agent)["ProgramArguments"];
    if (const auto* list = arguments.asArray()) {
      // One argument that is not a string rules out the whole list. This pass is also what makes
      // it valid to dereference asString() in the next loop.
      bool allStrings = true;
      for (const auto& argument : *list) allStrings = allStrings && argument.asString() != nullptr;
      if (allStrings) {
        for (const auto& argument : *list) {
          if (auto file = fileAt(files, *argument.asString())) programFiles.push_back(std::move(file));
        }
      }
    }
    std::vector<Bundle> flagged;
    for (const auto& bundle : candidateBundles(programFiles)) {
      if (!isSuspectBundle(*bundle)) continue;
      if (!bundle->isInsideUserLibrary() && !bundle->isInsideApplications()) continue;
      if (trusted(bundle)) continue;
      flagged.push_back(bundle);
    }
    if (!flagged.empty()) found.push_back({agent, std::move(flagged)});
  }
  return found;
}

// Judges the agent's executable by where it lies and by its signature; no bundle is needed, so
// this also reaches loose programs.
std::vector<AgentExecutable> NesquarChecks::checkAgentExecutables(const std::vector<Agent>& agents) {
  std::vector<AgentExecutable> found;
  for (const auto& agent : agents) {
    std::shared_ptr<VDPluginFileProtocol> file;
    try {
      file = agent->executable()->asFile();
    } catch (const std::exception&) {
      continue;
    }
    if (!file) continue;
    if ((isInPayloadDirectory(*file) || isInUserCaches(*file)) && !trusted(file)) found.push_back({agent, file});
  }
  return found;
}

// Location and signature alone decide here: an untrusted executable in the user's Library is
// enough, whatever bundle it may be in.
std::vector<Process> NesquarChecks::checkProcessExecutables(const std::vector<Process>& processes) {
  std::vector<Process> found;
  for (const auto& process : processes) {
    const auto file = executableOf(process);
    if (file && file->isInsideUserLibrary() && !trusted(file)) found.push_back(process);
  }
  return found;
}

// The host program itself is not the finding. It is picked out by its exact path, and the bundles
// passed to it as arguments are tested instead.
std::vector<Bundle> NesquarChecks::checkHostProcessArguments(const std::vector<Process>& processes) {
  std::vector<Bundle> found;
  auto& files = *hub_.file();
  for (const auto& process : processes) {
    const auto file = executableOf(process);
    if (!file || file->getPath() != strings::hostExecutablePath()) continue;
    std::vector<std::string> arguments;
    try {
      arguments = process->getArguments();
    } catch (const std::exception&) {
      // A process whose arguments cannot be read, for instance because it has ended since the
      // inventory was taken, is passed over.
      continue;
    }
    for (const auto& argument : arguments) {
      Bundle bundle;
      try {
        bundle = files.getEntry(argument)->asBundle();
      } catch (const std::exception&) {
        continue;
      }
      if (bundle && suspectAndUntrusted(bundle)) found.push_back(bundle);
    }
  }
  return found;
}

// Unlike the agent check, this one sets no condition on where the bundle lies.
std::vector<Bundle> NesquarChecks::checkProcessBundles(const std::vector<Process>& processes) {
  std::vector<Bundle> found;
  for (const auto& process : processes) {
    const auto file = executableOf(process);
    if (!file) continue;
    const auto bundle = enclosingBundleOf(*file);
    if (bundle && suspectAndUntrusted(bundle)) found.push_back(bundle);
  }
  return found;
}

std::vector<Bundle> NesquarChecks::checkApplications(const std::vector<Bundle>& applications) {
  std::vector<Bundle> found;
  for (const auto& bundle : applications) {
    if (!isSuspectBundle(*bundle)) continue;
    // Accepts one more place than the agent check does, the app directories; a suspect bundle
    // outside all three is not reported.
    if (!bundle->isInsideUserLibrary() && !bundle->isInsideApplications() && !isInAppDirectories(*bundle)) continue;
    if (!trusted(bundle)) found.push_back(bundle);
  }
  return found;
}

// The identifier is enough whatever the location, so a bundle that checkApplications leaves out
// can still be found here.
std::vector<Bundle> NesquarChecks::checkApplicationIdentifiers(const std::vector<Bundle>& applications) {
  std::vector<Bundle> found;
  for (const auto& bundle : applications) {
    if (matchesBundleIdentifier(*bundle) && !trusted(bundle)) found.push_back(bundle);
  }
  return found;
}

// Gives nothing for root, without searching. A query that fails also gives an empty list, which
// callers cannot tell from a search with no hits.
std::vector<std::shared_ptr<VDPluginPathProtocol>> NesquarChecks::findProjectCandidates() {
  if (hub_.isRoot()) return {};
  // The content type is passed as an argument, so no text of the table is
  // parsed as part of the query; the user id is a number.
  const vorne::Value contentType(strings::projectContentType());
  // For user id 501 the text ends in "== 501", and %@ stays in it until compile binds the content
  // type.
  const std::string format = std::string(vorne::metadata::kItemContentType) + " == %@ AND " +
                             vorne::metadata::kItemFSOwnerUserID + " == " + std::to_string(::getuid());
  try {
    const auto predicate = vorne::Predicate::compile(format, std::span<const vorne::Value>(&contentType, 1));
    const vorne::Array scopes{vorne::Value(std::string(vorne::metadata::kQueryScopeComputer))};
    return hub_.file()->search(predicate, scopes);
  } catch (const std::exception&) {
    return {};
  }
}

// Narrows the candidates to directories that hold the marker entry, with that entry owned by the
// current user.
std::vector<std::shared_ptr<VDPluginDirectoryProtocol>> NesquarChecks::findProjectDirectories() {
  const uid_t user = ::getuid();
  std::vector<std::shared_ptr<VDPluginDirectoryProtocol>> directories;
  for (const auto& candidate : findProjectCandidates()) {
    const auto marker = candidate->getURL().appendingPathComponent(strings::projectMarker()).path();
    std::shared_ptr<VDPluginDirectoryProtocol> directory;
    try {
      directory = candidate->asDirectory();
    } catch (const std::exception&) {
      continue;
    }
    // The marker itself, not what a link there leads to.
    struct stat attributes {};
    // A null directory is tested first; a marker that is absent or cannot be examined drops the
    // candidate.
    if (!directory || ::lstat(marker.c_str(), &attributes) != 0) continue;
    // The query tested the owner of the candidate; this tests the owner of the marker inside it,
    // which can differ.
    if (static_cast<std::uint32_t>(attributes.st_uid) == static_cast<std::uint32_t>(user)) {
      directories.push_back(std::move(directory));
    }
  }
  return directories;
}

}  // namespace valdrin::nesquar
