/*
 * Moves the descriptor into the object, which then owns it.
 */
#include "framework/system/memory/mach_port_reference.h"

namespace valdrin {

MachPortReference::MachPortReference(pid_t pid, vorne::UniqueFd task) : pid_(pid), task_(std::move(task)) {}

}  // namespace valdrin
