// What every entry can do through its protocol alone.
#include "framework/files/path/file_errors.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/path_links.h"
#include "framework/files/path/path_protocols.h"
#include "framework/runtime/utilities/sanitize_path.h"
#include "framework/runtime/utilities/system_shell.h"
#include "framework/runtime/utilities/tilde.h"
#include "framework/system/process/process_api.h"

namespace valdrin {
namespace {

// Looks up the link on each call and throws APIError rather than returning null, so callers use
// the result without checking it.
std::shared_ptr<ValdrinPluginProcessAPIProtocol> processAPI() {
  auto api = fileAPILinks().processAPI;
  if (!api) throw VDPluginFileError(VDPluginFileError::APIError, "The process API is not set up");
  return api;
}

std::shared_ptr<ValdrinPluginAPIPath> pathAPI() {
  auto api = fileAPILinks().pathAPI;
  if (!api) throw VDPluginFileError(VDPluginFileError::APIError, "The path API is not set up");
  return api;
}

}  // namespace

std::string VDPluginPathProtocol::description() const { return "Path[" + VDSanitizePath(getPath()) + "]"; }

std::string expandTildeForEntry(const std::string& path) { return expandingTildeInPath(path); }

bool VDPluginPathProtocol::hasPrefix(const vorne::FileURL& prefix) const {
  // Qualified because the member functions of the same name would otherwise hide the free
  // function.
  return valdrin::hasPrefix(getURL().path(), prefix.path());
}

bool VDPluginPathProtocol::hasPrefix(SearchPathDirectory kind, SearchPathDomainMask domains) const {
  return valdrin::hasPrefix(getURL().path(), kind, domains);
}

bool VDPluginPathProtocol::isInsideApplications() const {
  // Asks for the local domain alone, so application folders of other domains do not count.
  return hasPrefix(SearchPathDirectory::applications, search_path_domain::local);
}

bool VDPluginPathProtocol::isInsideUserLibrary() const {
  return hasPrefix(SearchPathDirectory::library, search_path_domain::user);
}

bool VDPluginPathProtocol::isSystemShell() const { return valdrin::isSystemShell(getPath()); }

// Keeps the processes whose executable is this entry or lies below it, in the order of the list. A
// process whose executable cannot be read, perhaps because it has just ended, is skipped; a
// failure to get the list goes to the caller.
std::vector<std::shared_ptr<VDProcessProtocol>> VDPluginPathProtocol::getProcesses(bool excludePlatform) {
  std::vector<std::shared_ptr<VDProcessProtocol>> kept;
  for (auto& process : processAPI()->getAllProcesses(excludePlatform)) {
    std::shared_ptr<VDPluginFileProtocol> executable;
    try {
      executable = process->getExecutable();
    } catch (const std::exception&) {
      continue;
    }
    if (executable && executable->hasPrefix(getURL())) kept.push_back(process);
  }
  return kept;
}

// Finds shells by what they were told to run: the executable must be a system shell and an
// argument must be a file at or below this entry. The process is added once per matching argument,
// so a script named twice gives two elements.
std::vector<std::shared_ptr<VDProcessProtocol>> VDPluginPathProtocol::getSystemShells() {
  std::vector<std::shared_ptr<VDProcessProtocol>> shells;
  const auto paths = pathAPI();
  for (auto& process : processAPI()->getAllProcesses(false)) {
    std::vector<std::string> arguments;
    try {
      // One try covers both queries, so a shell whose arguments cannot be read is left out whole.
      const auto executable = process->getExecutable();
      if (!executable || !executable->isSystemShell()) continue;
      arguments = process->getArguments();
    } catch (const std::exception&) {
      continue;
    }
    for (const auto& argument : arguments) {
      std::shared_ptr<VDPluginFileProtocol> file;
      try {
        // Shell options and other words that name no file are normal here; a throw drops that one
        // argument and the next is tried.
        file = paths->getEntry(argument)->asFile();
      } catch (const std::exception&) {
        continue;
      }
      if (file->hasPrefix(getURL())) shells.push_back(process);
    }
  }
  return shells;
}

// The whole list is gathered before the first kill. If that fails, even for lack of a process API,
// the method returns quietly; an exception from kill() does reach the caller and leaves later
// processes running.
void VDPluginPathProtocol::killProcesses(bool excludePlatform) {
  std::vector<std::shared_ptr<VDProcessProtocol>> processes;
  try {
    processes = getProcesses(excludePlatform);
  } catch (const std::exception&) {
    return;
  }
  for (auto& process : processes) process->kill();
}

// Handles errors as killProcesses() does, but picks a shell by its script, though the shell's own
// executable usually lies elsewhere.
void VDPluginPathProtocol::killSystemShells() {
  std::vector<std::shared_ptr<VDProcessProtocol>> processes;
  try {
    processes = getSystemShells();
  } catch (const std::exception&) {
    return;
  }
  for (auto& process : processes) process->kill();
}

}  // namespace valdrin
