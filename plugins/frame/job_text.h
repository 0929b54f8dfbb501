#pragma once
// The text a plugin writes for a job object in its log lines and statuses.
// The job classes have no text form of their own, so what stands for a job
// is its class's name qualified by the framework's module: a job of a system
// folder is a daemon-and-agent job, one of a user's own folder an agent.

#include <string>

#include "framework/system/servio/servio_protocols.h"

namespace valdrin {

inline constexpr const char* kDaemonAgentJobText = "VDPluginAPI.ValdrinServioDaemonAgent";
inline constexpr const char* kAgentJobText = "VDPluginAPI.ValdrinServioAgent";

// kAgentJobText for an agent listed from a user's folder (or loaded in a
// user's domain), kDaemonAgentJobText for every other job.
std::string jobDefaultDescription(const ValdrinServioDaemonAgentProtocol& job);

}  // namespace valdrin
