/*
 * Decides which items, programs, jobs and processes count as the system's own, by comparing paths
 * with a short list of fixed places. Removals are judged by the item itself, with its last
 * component left unresolved; programs are judged both by the path as written and by where its
 * links lead. The job, job-file and process checks each find a program path and hand it to
 * isSystemProgram. The extension and link-target checks also compare with the operating system's
 * folders.
 */
#include "dsl/executor/system_items.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <optional>

#include "framework/files/path/bundle_object.h"
#include "framework/files/path/path_protocols.h"
#include "framework/files/path/plugin_path.h"
#include "framework/runtime/utilities/url_prefix.h"
#include "framework/system/codesign/code_signature_protocol.h"
#include "framework/system/process/process.h"
#include "framework/system/servio/servio_protocols.h"

namespace valdrin::dsl {
namespace {

// Where the operating system keeps its own programs and their libraries.
constexpr const char* kOperatingSystemProgramFolders[] = {"/bin",      "/sbin",         "/lib",    "/usr/bin",
                                                          "/usr/sbin", "/usr/libexec",  "/usr/lib", "/System"};

std::optional<std::string> realPath(const std::string& path) {
  // With a null second argument realpath allocates the result, which must be freed here once it is
  // copied; it fails when the path does not exist.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  ::free(resolved);
  return result;
}

std::string lexical(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

// The item's own path with the folders above it resolved; lexical when they
// cannot be.
std::string itemPath(const std::string& path) {
  const std::filesystem::path normal(lexical(path));
  // The root has no file name to set aside, so "/" comes back as it is.
  if (!normal.has_filename()) return normal.string();
  if (const auto folder = realPath(normal.parent_path().string())) {
    // If /tmp links to /private/tmp, "/tmp/a/../x" becomes "/private/tmp/x", even when x is itself
    // a link.
    return (std::filesystem::path(*folder) / normal.filename()).string();
  }
  return normal.string();
}

// The system's own places, as written and as the machine resolves them
// (once: they are the installed system's, and do not move during a run).
const std::vector<std::string>& systemPlaces() {
  static const std::vector<std::string> places = [] {
    std::vector<std::string> all = {kSystemBundlePath};
    for (const char* program : kServiceManagerPrograms) all.emplace_back(program);
    // The loop walks a copy because push_back on the list being walked could invalidate its
    // iterators.
    const auto written = all;
    for (const auto& place : written) {
      // A place that does not exist on this machine stays in the list only as written.
      if (const auto resolved = realPath(place); resolved && *resolved != place) all.push_back(*resolved);
    }
    return all;
  }();
  return places;
}

bool atOrBelowSystemPlace(const std::string& path) {
  for (const auto& place : systemPlaces()) {
    if (hasPrefix(path, place)) return true;
  }
  return false;
}

}  // namespace

bool removalTouchesSystem(const std::string& path) {
  if (path.empty()) return false;
  const std::string item = itemPath(path);
  for (const auto& place : systemPlaces()) {
    // Both directions count: "/usr/sbin" is caught because it holds servio, and a file inside the
    // bundle because the bundle's path is its prefix.
    if (hasPrefix(item, place) || hasPrefix(place, item)) return true;
  }
  return false;
}

bool isSystemProgram(const std::string& path) {
  if (path.empty()) return false;
  // The path as written is tried first, so a program that is missing from disk still counts;
  // resolving then catches a link elsewhere that leads to a system program.
  if (atOrBelowSystemPlace(lexical(path))) return true;
  const auto resolved = realPath(path);
  return resolved && atOrBelowSystemPlace(*resolved);
}

bool isSystemJob(ValdrinServioDaemonAgentProtocol& job) {
  try {
    const auto executable = job.executable();
    return executable && isSystemProgram(executable->getPath());
  } catch (const std::exception&) {
    return false;
  }
}

bool isSystemJobFile(const std::string& path) {
  struct stat info {};
  // lstat looks at the item itself, so a symbolic link to a property list is turned away.
  if (!path.ends_with(".plist") || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto job = readPropertyListDictionary(path);
  if (!job) return false;
  std::string program;
  // Program wins over ProgramArguments, whose first element is used only when Program is absent or
  // not a string. With neither, the program stays empty and the answer is false.
  if (const auto found = job->find("Program"); found != job->end() && found->second.asString()) {
    program = *found->second.asString();
  } else if (const auto arguments = job->find("ProgramArguments"); arguments != job->end()) {
    const auto* list = arguments->second.asArray();
    if (list && !list->empty() && list->front().asString()) program = *list->front().asString();
  }
  return isSystemProgram(program);
}

bool isSystemProcess(VDProcessProtocol& process) {
  try {
    const auto executable = process.getExecutable();
    return executable && isSystemProgram(executable->getPath());
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

bool inOperatingSystemFolders(const std::string& path) {
  for (const char* folder : kOperatingSystemProgramFolders) {
    if (hasPrefix(path, folder)) return true;
  }
  return false;
}

}  // namespace

bool isRemovableExtensionBundle(const std::string& path) {
  const std::string item = itemPath(path);
  const std::string name = std::filesystem::path(item).filename().string();
  // The suffix is six characters long, so a bare ".appex" with no name before it is refused.
  return name.size() > 6 && name.ends_with(".appex") && !removalTouchesSystem(item) && !inOperatingSystemFolders(item);
}

bool isProtectedLinkTarget(const std::string& targetPath,
                           const std::shared_ptr<ValdrinPluginCodeSignatureAPIProtocol>& signatures) {
  if (removalTouchesSystem(targetPath) || inOperatingSystemFolders(targetPath)) return true;
  if (!signatures) return true;
  try {
    const auto signature = signatures->getSignature(VDPluginPath::makeEntry(fileURLForPath(targetPath)));
    // Asked only for targets outside the fixed places; a null signature leaves the target
    // unprotected.
    return signature && signature->isOrvelSigned();
  } catch (const std::exception&) {
    return false;  // unsigned, or a signature nobody can read: it vouches for nothing
  }
}

}  // namespace valdrin::dsl
