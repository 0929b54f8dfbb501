#pragma once
// For the planting programs of the plugins that remove Servio jobs: files
// laid with an owner, marked copies of the machine's programs, job files,
// jobs loaded through servioctl (as root, or in a user's own domain as that
// user) and a second local user. Each step throws std::runtime_error naming
// what failed.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/values/value.h"

namespace valdrin::testing {

struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Writes `content` to `path` with `mode`, owned by `owner`; the folders it
// makes on the way belong to `owner` too (a user must be able to remove
// what a scan as that user removes).
void writeOwnedFile(const std::filesystem::path& path, const std::string& content, mode_t mode, Owner owner = {});

// A runnable copy of `program` with `marker` after its code (the loader
// ignores trailing bytes).
void writeMarkedProgram(const std::filesystem::path& program, const std::filesystem::path& target,
                        const std::string& marker, Owner owner = {});

// The job file (XML, 0644) of `job`, owned by `owner`.
void writeJobFile(const std::filesystem::path& path, const vorne::Dictionary& job, Owner owner = {});

// servioctl load of the job file: as root (the system domain, or the console
// user's for a LaunchAgents file), or as `asUser` into that user's domain.
// With `enableFirst` it loads with -w, which enables the label first: a
// planting laid again after a scan unloaded its jobs with -w (and so disabled
// their labels) loads them anew.
void loadJob(const std::filesystem::path& plist, bool enableFirst = false);
void loadJob(const std::filesystem::path& plist, const Owner& asUser, bool enableFirst = false);

// The local user `name` with `uid` (group staff), home "/Users/<name>";
// made unless it exists.
Owner ensureLocalUser(const std::string& name, uid_t uid);

}  // namespace valdrin::testing
