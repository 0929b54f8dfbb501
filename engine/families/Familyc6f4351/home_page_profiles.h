#pragma once
// What the two home-page profile families share: the marker test and the
// detection report of a profile they queue for removal.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/facts/os_version.h"

namespace valdrin::engine::home_page_profiles {

// The running system's version; none when it cannot be read.
std::optional<vorne::OSVersion> runningVersion();

// True when the text holds every marker (case-sensitive), tested in order;
// false at the first one missing.
bool containsAllMarkers(std::string_view text, std::span<const std::string_view> markers);

// A "detection" report of `path` for the family, made only when the path
// names an existing regular file (a link is not followed). The path is a
// profile or payload identifier that whoever wrote the profile chose: "/" or
// "/Users" must not make the report walk and hash a whole tree.
void reportDetection(const std::string& path, const std::string& family);

}  // namespace valdrin::engine::home_page_profiles
