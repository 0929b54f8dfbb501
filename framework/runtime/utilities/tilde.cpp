/*
 * Replaces a leading tilde with a home folder from the user database. Lookups by effective user id
 * and by name share one helper, which owns the buffer and turns every failed lookup into nullopt;
 * the path then comes back as it was.
 */
#include "framework/runtime/utilities/tilde.h"

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace valdrin {
namespace {

template <typename Lookup>
std::optional<std::string> homeFromUserDatabase(Lookup lookup) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user is reported as 0 with a null result, so both must be tested. An entry too
  // large for the buffer gives an error code and counts as no home.
  if (lookup(&entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  // The entry's strings lie in buffer, so the folder is copied before that is freed.
  return std::string(found->pw_dir);
}

}  // namespace

std::string currentUserHomeDirectory() {
  const uid_t uid = ::geteuid();
  return homeFromUserDatabase([uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
           return ::getpwuid_r(uid, entry, buffer, size, found);
         }).value_or("");
}

std::string expandingTildeInPath(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  const std::size_t slash = path.find('/');
  // "~bob/x" has its slash at 4, giving the three characters "bob"; "~/x" has it at 1, giving an
  // empty name.
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::optional<std::string> home;
  if (user.empty()) {
    home = currentUserHomeDirectory();
    if (home->empty()) home.reset();
  } else {
    home = homeFromUserDatabase([&user](passwd* entry, char* buffer, std::size_t size, passwd** found) {
      return ::getpwnam_r(user.c_str(), entry, buffer, size, found);
    });
  }
  if (!home) return path;
  const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
  // A home of "/" must not turn "~/x" into "//x".
  if (*home == "/" && !rest.empty()) return rest;
  return *home + rest;
}

}  // namespace valdrin
