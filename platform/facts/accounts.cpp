/*
 * Looks up accounts through the reentrant password-database calls and copies each result into a
 * UserAccount that owns its strings. The lookups by name and by id share one template, which grows
 * the buffer and tells a missing user from a failed read. The full listing has its own loop with
 * the same growth limit, because it walks a cursor instead of asking for one entry. The home
 * folder and current user name are built on the two single lookups.
 */
#include "platform/facts/accounts.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/facts/facts_error.h"

namespace vorne {
namespace {

// Calls getpwnam_r / getpwuid_r with a buffer that grows until the entry fits.
template <typename Lookup>
std::optional<UserAccount> lookUp(Lookup lookup, const std::string& what) {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to suggest; the search then starts at 1024 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    // Starting from 1024, ten doublings reach the limit of 1048576 bytes. An ERANGE at that size
    // is no longer retried and ends in the FactsError below.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // "Not found" comes back as 0 with no entry, or, from some sources, as one
    // of these codes.
    if (found == nullptr && (error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM)) {
      return std::nullopt;
    }
    if (error != 0) throw FactsError("Cannot read the password database for " + what + ": " + std::strerror(error));
    // The entry's texts point into the buffer, which dies with this call, so they are copied into
    // strings here.
    return UserAccount{found->pw_name, found->pw_uid, found->pw_gid, found->pw_dir ? found->pw_dir : "",
                       found->pw_shell ? found->pw_shell : ""};
  }
}

}  // namespace

std::optional<UserAccount> userNamed(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return lookUp(
      [&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return getpwnam_r(name.c_str(), entry, buffer, size, found);
      },
      "user " + name);
}

std::optional<UserAccount> userWithID(uid_t uid) {
  return lookUp(
      [&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return getpwuid_r(uid, entry, buffer, size, found);
      },
      "user id " + std::to_string(uid));
}

std::vector<UserAccount> allUserAccounts() {
  // The walk's position is the process's one cursor into the database.
  static std::mutex walking;
  // Held until return, so one caller's rewind cannot disturb another caller's walk through this
  // function.
  const std::lock_guard lock(walking);
  std::vector<UserAccount> accounts;
  std::vector<char> buffer(16384);
  ::setpwent();
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == ENOENT || (error == 0 && found == nullptr)) break;
    if (error != 0) {
      ::endpwent();
      throw FactsError(std::string("Cannot read the password database: ") + std::strerror(error));
    }
    accounts.push_back(UserAccount{found->pw_name, found->pw_uid, found->pw_gid, found->pw_dir ? found->pw_dir : "",
                                   found->pw_shell ? found->pw_shell : ""});
  }
  ::endpwent();
  return accounts;
}

std::optional<std::string> homeFolderOf(const std::string& name) {
  auto account = userNamed(name);
  if (!account) return std::nullopt;
  return account->home;
}

std::string currentUserName() {
  // The effective id names the account whose rights the process has, which in a set-user-ID
  // program differs from the user who started it.
  const uid_t uid = geteuid();
  auto account = userWithID(uid);
  if (!account) throw FactsError("No user account for user id " + std::to_string(uid));
  return account->name;
}

}  // namespace vorne
