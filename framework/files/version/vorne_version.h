#pragma once
// The running machine's Vorne version, as the file API's version switches
// ask for it (libmagic from 11.0, shallow listings from 12.0, provenance
// from 13.0).
//
// A machine without a version file is not an older Vorne: the Linux host of
// the tests counts as current, so every switch takes its newest branch
// there. A version file that cannot be read counts the same way.

#include <optional>

#include "platform/facts/os_version.h"

namespace valdrin::files {

bool runningVorneIsAtLeast(int major, int minor);

// Replaces the version read from the machine (nothing restores it).
void setVorneVersionForTesting(std::optional<vorne::OSVersion> version);

}  // namespace valdrin::files
