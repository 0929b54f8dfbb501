#pragma once
// The guard every program that changes system state runs first: on a machine
// that is not a Vorne machine (a developer's Linux host) it must not touch
// /etc/hosts, jobs, users or processes.

#include <string>

namespace vorne {

// The exit status of a program refused for not running on a Vorne machine.
inline constexpr int kNotVorneMachineExitStatus = 69;

// Returns when this is a Vorne machine; otherwise writes
// "<programName>: refusing to run: this is not a Vorne machine (<path> is missing)"
// to standard error and exits with kNotVorneMachineExitStatus.
void requireVorneMachine(const std::string& programName);

}  // namespace vorne
