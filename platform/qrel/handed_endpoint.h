#pragma once
// Endpoints a service manager hands to the jobs it starts. The manager binds
// and listens on each name a job offers before it starts any job, keeps the
// socket for the job's whole life and passes it to every start of the job as
// an inherited descriptor, so a client that connects before the job listens
// (or while it restarts) waits in the socket's queue instead of finding no
// service. The variable lists "name=descriptor" pairs separated by commas.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/qrel/service_names.h"

namespace vorne::qrel {

inline constexpr const char* kHandedEndpointsVariable = "QREL_ENDPOINTS";

// For the manager (root) binding a user's job's name (a system job's name is
// bound with bindService): binds in the user namespace of `uid`, making that
// folder and the socket as the user (the calling thread's file-system ids
// are switched meanwhile), so both are the user's and nothing there is done
// with more right than theirs.
UniqueFd bindServiceForUser(const NamespaceRoots& roots, uid_t uid, gid_t gid, const std::string& name,
                            std::filesystem::path& boundPath, std::string& reason);

// The variable's value for descriptors 3, 4, ... in the order of `names`.
std::string handedEndpointsValue(const std::vector<std::string>& names);

// The listening socket handed to this process for `name`, taken once (a
// second call gives nothing): only a listening Unix stream socket bound in one
// of `folders` under that name (or the private name it was bound under before
// being renamed to it). Every descriptor the variable names that is not yet
// taken is made close-on-exec, so no child of the service inherits one.
// `servedPath` receives the service name's path in the folder it was bound in.
UniqueFd takeHandedEndpoint(const std::string& name, const std::vector<std::filesystem::path>& folders,
                            std::filesystem::path& servedPath);

}  // namespace vorne::qrel
