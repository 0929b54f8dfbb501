#pragma once
// What the executor never removes, whatever a declaration matches: the
// system's own bundle (the dispatch service, the scheduler, the plugins and
// their helpers), the service manager's programs, the jobs and processes that
// run them, and the folders that hold any of these. A rule that matches too
// much (a marker that also occurs in our own programs, a pattern that matches
// every path) must not let a plugin remove the very system that runs it.

#include <memory>
#include <string>

namespace valdrin {
class ValdrinServioDaemonAgentProtocol;
class VDProcessProtocol;
class ValdrinPluginCodeSignatureAPIProtocol;
}  // namespace valdrin

namespace valdrin::dsl {

inline constexpr const char* kSystemBundlePath = "/Library/Orvel/System/Library/Palvenor/Valdrin.app";
inline constexpr const char* kServiceManagerPrograms[] = {"/usr/sbin/servio", "/usr/bin/servioctl"};

// Whether removing the item at `path` (the item itself: a link there is not
// followed, the folders above it are) would remove any of the system's own:
// the item is, lies in, or holds the bundle or a service-manager program.
bool removalTouchesSystem(const std::string& path);

// Whether the program at `path` (links followed) is one of the system's own.
bool isSystemProgram(const std::string& path);

// A job that runs one of the system's programs.
bool isSystemJob(ValdrinServioDaemonAgentProtocol& job);

// A job file (a regular property-list file, the item itself) whose program
// is one of the system's own.
bool isSystemJobFile(const std::string& path);

// A process whose executable is one of the system's programs.
bool isSystemProcess(VDProcessProtocol& process);

// Whether a matched app extension's bundle may be deleted: an extension
// bundle (".appex") outside the operating system's folders and the system's
// own. The registry lists what any application registers, so a record may
// name any folder as its bundle; anything else matched is only reported.
bool isRemovableExtensionBundle(const std::string& path);

// Whether the target of a job's linked program must stay even when the job
// matched: the system's own, a file in one of the operating system's program
// folders, or code the platform's maker signed ("anchor orvel"). Without a
// signature API nothing can be ruled out, so the target stays.
bool isProtectedLinkTarget(const std::string& targetPath,
                           const std::shared_ptr<ValdrinPluginCodeSignatureAPIProtocol>& signatures);

}  // namespace valdrin::dsl
