#pragma once
// Where service names live. A name is a socket file in a namespace folder:
//
//   system namespace   /var/run/qrel/system/<name>       root-owned folder, 0755
//   user namespaces    /var/run/qrel/users/<uid>/<name>  folder owned by the user, 0700
//
// No user can create or replace a name in the system namespace because only
// root can write its folder. A folder is used only when it is a real folder
// (not a symlink), owned by root or by the process itself, and not writable
// by group or others.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace vorne::qrel {

struct NamespaceRoots {
  std::filesystem::path system;
  std::filesystem::path users;

  // The fixed folders of the Vorne machine.
  static NamespaceRoots machine();
  std::filesystem::path userNamespace(uid_t uid) const { return users / std::to_string(uid); }
};

inline constexpr const char* kMachineSystemNamespace = "/var/run/qrel/system";
inline constexpr const char* kMachineUserNamespaces = "/var/run/qrel/users";

// Letters, digits, '.', '-' and '_', not starting with '.', at most 100
// bytes: a name is never a path.
bool isValidServiceName(std::string_view name);

bool namespaceFolderIsTrusted(const std::filesystem::path& folder);

// The folders a client looks in, in order: its own user namespace, then the
// system one; only the system one when `systemOnly`.
std::vector<std::filesystem::path> lookupFolders(const NamespaceRoots& roots, bool systemOnly);

// Connects a close-on-exec stream socket to the first folder that has the
// name. Empty with `reason` filled when none has.
UniqueFd connectToService(const NamespaceRoots& roots, const std::string& name, bool systemOnly,
                          std::string& reason);

// Asks the kernel to pass the sender's credentials with every read of the
// socket (SO_PASSCRED); sockets made here have it already.
bool enableSenderCredentials(int fd);

enum class NamespaceScope { System, User };

// Binds and listens on the name in the scope's folder (made when missing),
// replacing a stale socket atomically. Empty with `reason` when the folder is
// not trusted, the name is taken by a live listener, or something that is not
// a socket stands in its place. `boundPath` receives the socket's path.
UniqueFd bindService(const NamespaceRoots& roots, NamespaceScope scope, const std::string& name,
                     std::filesystem::path& boundPath, std::string& reason);

}  // namespace vorne::qrel
