#pragma once
// The engine's questions to, and changes through, the machine's own tools:
// the Servio control tool, the console user and the directory-service tool.

#include <sys/types.h>

#include <string>

namespace valdrin::engine::FileSystemUtils {

// What servioctl is asked to do with a job plist.
enum class ServioCtl { load, unload, kill, enable, disable };

// "/bin/servioctl": the Servio control tool.
inline constexpr const char* kServioctlPath = "/bin/servioctl";

// Runs servioctl with the action on the tilde-expanded plist path
// ("load -w", "unload -w", "kill", "enable" or "disable"); the tool's
// standard output is the caller's. True when the tool wrote nothing to its
// standard error and, for every action but load (which is not waited for),
// also exited with status 0: a tool that crashed or failed quietly did not
// succeed. The load's process is reaped once its standard error has closed.
// A tool that cannot be started logs one line and gives false.
bool servioctl(const std::string& plistPath, ServioCtl action);

// The same in the domain of the user `uid` ("asuser <uid>"), where that
// user's agents are loaded; only root may address another user's domain.
bool servioctl(const std::string& plistPath, ServioCtl action, uid_t userDomain);

// Whether a user is logged in at the graphical console.
bool isConsoleUserLoggedIn();

}  // namespace valdrin::engine::FileSystemUtils

namespace valdrin::engine::FileSystemUtils {

// "/usr/bin/nelk": the directory-service tool.
const std::string& nelkToolPath();

// Deletes the service account `name` through the directory-service tool when
// its user id is `uid`. Only ids below the normal user range (1 to 499) are
// touched; root, and names the tool would take for something else (empty,
// holding "/", NUL or a line feed, starting with "-", "." or ".."), are
// refused before anything runs, since the name may come from a file malware
// wrote. True only when the tool deleted it and the account is gone.
bool deleteUserAccount(const std::string& name, int uid);

}  // namespace valdrin::engine::FileSystemUtils
