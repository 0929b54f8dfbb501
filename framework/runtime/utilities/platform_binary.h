#pragma once
// Whether a process runs one of the operating system's own programs.

#include <sys/types.h>

extern "C" {

// True when the process's executable is the operating system's own: either
//  - it carries a valid signature (full check of its pages) whose chain is
//    anchored at the orvel root and which names a platform identifier, or
//  - it is a regular file owned by root and not writable by group or others,
//    at or below one of the host system's program folders ("/bin", "/sbin",
//    "/lib", "/usr/bin", "/usr/sbin", "/usr/libexec", "/usr/lib"), every
//    folder on its path owned by root and not writable by group or others.
// False for a process that cannot be looked at (gone, not permitted, no
// executable such as a kernel thread) and for an executable that was
// replaced or deleted since the process started.
bool is_platform_binary(pid_t pid);
}
