#pragma once
// Path-prefix tests by components, and the platform's standard directories.
//
// Paths stand for file URLs here: a URL's path components are "/" for an
// absolute path, then every non-empty name between slashes (so "/a//b/" has
// the components "/", "a", "b").

#include <cstdint>
#include <string>
#include <vector>

namespace valdrin {

// Kinds of standard directory, with the platform's numbers.
enum class SearchPathDirectory : std::uint64_t {
  applications = 1,
  library = 5,
  caches = 13,
};

// Domains of standard directories (a bit set), with the platform's numbers.
using SearchPathDomainMask = std::uint64_t;
namespace search_path_domain {
inline constexpr SearchPathDomainMask user = 1;
inline constexpr SearchPathDomainMask local = 2;
inline constexpr SearchPathDomainMask network = 4;
inline constexpr SearchPathDomainMask system = 8;
inline constexpr SearchPathDomainMask all = 0xFFFF;
}  // namespace search_path_domain

std::vector<std::string> pathComponents(const std::string& path);

// True when `path` has at least as many components as `prefix` and its first
// components equal those of `prefix` one by one ("/a/bc" is not below "/a/b").
bool hasPrefix(const std::string& path, const std::string& prefix);

// The standard directories of a kind in the given domains, in the platform's
// order (user, local, network, system):
//
//   kind          user                 local            network                  system
//   applications  ~/Applications       /Applications    /Network/Applications    /System/Applications
//   library       ~/Library            /Library         /Network/Library         /System/Library
//   caches        ~/Library/Caches     /Library/Caches  -                        /System/Library/Caches
//
// "~" is the home folder of the user the process runs as; the user domain is
// left out when the user database has no home for that user.
std::vector<std::string> standardDirectories(SearchPathDirectory kind, SearchPathDomainMask domains);

// True as soon as one of those directories is a prefix of `path`.
bool hasPrefix(const std::string& path, SearchPathDirectory kind, SearchPathDomainMask domains);

}  // namespace valdrin
