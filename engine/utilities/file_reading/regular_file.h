#pragma once
// Reading files the engine's families name. Those paths lie in folders that
// malware controls: a FIFO, socket or device planted there must never stall
// the engine, so only regular files are read, and what is measured is what
// is read (one descriptor).

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix/unique_fd.h"
#include "platform/values/value.h"

namespace valdrin::engine::reading {

struct OpenedFile {
  vorne::UniqueFd fd;
  struct stat status {};
};

// The regular file at `path` opened for reading (a link is followed, as the
// platform's file reads do) without waiting on a FIFO; nothing when it cannot
// be opened or is anything but a regular file.
std::optional<OpenedFile> openRegularFile(const std::string& path);

// The same for the entry `name` of the open folder `folderFd`, a link at that
// name never followed: a walk below a folder that malware controls reads only
// the files that lie there.
std::optional<OpenedFile> openRegularFileAt(int folderFd, const std::string& name);

// Up to `length` bytes from the descriptor's position, fewer at its end;
// nothing when a read fails.
std::optional<vorne::Data> readUpTo(int fd, std::uint64_t length);

}  // namespace valdrin::engine::reading
