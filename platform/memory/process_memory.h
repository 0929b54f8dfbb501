#pragma once
// Reading another process's memory, and the list of ELF images it maps.

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "platform/values/value.h"

namespace vorne::memory {

// Exactly `size` bytes from `address` of the process the task (task.h)
// names, or nullopt: a read that fails or comes up short anywhere, or a
// process that has gone, gives no data at all.
std::optional<Data> readMemory(pid_t pid, int task, std::uint64_t address, std::uint64_t size);

// The distinct ELF files the process maps, in address order of their first
// mapping, each {"DisplayName": file name, "ExecutablePath": path}. A file
// counts as ELF when its mapping at file offset 0 starts with the ELF magic
// in the process's memory (no file is opened for it). nullopt when the region
// list cannot be read.
std::optional<Array> binaryImages(pid_t pid, int task);

}  // namespace vorne::memory
